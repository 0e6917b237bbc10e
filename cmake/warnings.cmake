# vorla_warnings(target): warnings as errors for the project's own code only.
function(vorla_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wcast-qual
    -Wold-style-cast -Wundef -Werror)
endfunction()
