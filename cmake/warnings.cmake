# vorla_warnings(target): warnings as errors for the project's own code.
function(vorla_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wcast-qual
    -Wold-style-cast -Wundef -Werror)
endfunction()

# vorla_test_warnings(target): the same without the conversion checks, which
# in tests would only add casts to indices and test data.
function(vorla_test_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wundef -Werror)
endfunction()
