# Run by CPack on its staging folder before it packs, after its own strip:
# the .comment section (the compilers' names and versions, from every
# object) taken out of each ELF file too, as Debian's dh_strip does.
if(NOT CPACK_VORLA_STRIP)
  return()
endif()
file(GLOB_RECURSE files LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(f IN LISTS files)
  if(IS_SYMLINK "${f}")
    continue()
  endif()
  file(READ "${f}" magic LIMIT 4 HEX)
  if(magic STREQUAL "7f454c46")
    execute_process(COMMAND "${CPACK_VORLA_STRIP}" --remove-section=.comment "${f}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "cannot take .comment out of ${f}")
    endif()
  endif()
endforeach()
