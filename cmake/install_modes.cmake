# The last install rule: each folder below the prefix that holds what was
# installed is opened to group and others (0755) where the umask of the
# shell that installed made it closed to them (root's umask 077 would give
# a tool no other user may run). A folder others could already enter
# (/usr/local's 2775 ones) is left as it is, and so are the prefix and the
# folders above it.
if(NOT WIN32)
  install(CODE [[
    set(vorla_top "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
    set(vorla_folders "")
    foreach(f IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
      get_filename_component(d "$ENV{DESTDIR}${f}" DIRECTORY)
      while(d MATCHES "^${vorla_top}/")
        list(APPEND vorla_folders "${d}")
        get_filename_component(d "${d}" DIRECTORY)
      endwhile()
    endforeach()
    list(REMOVE_DUPLICATES vorla_folders)
    foreach(d IN LISTS vorla_folders)
      execute_process(COMMAND stat -c %a "${d}" OUTPUT_VARIABLE mode OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(NOT mode MATCHES "[57][57]$")
        file(CHMOD "${d}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
             WORLD_EXECUTE)
      endif()
    endforeach()
  ]])
endif()
