# Windows programs run under Wine with what they need set on each test, so
# that they pass however ctest is started, with or without a locale: a
# UTF-8 locale (Wine passes arguments, the environment and file names
# through the Unix one), Wine quiet, and the prefix of this bitness that the
# test presets name, in this checkout's build folder so that two checkouts'
# runs share nothing (or the one set when the build was configured).
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(vorla_wine_arch win64)
  set(vorla_wine_default_prefix "${PROJECT_SOURCE_DIR}/build/wine-vorla64")
else()
  set(vorla_wine_arch win32)
  set(vorla_wine_default_prefix "${PROJECT_SOURCE_DIR}/build/wine-vorla")
endif()
if(DEFINED ENV{WINEPREFIX} AND NOT "$ENV{WINEPREFIX}" STREQUAL "")
  set(vorla_wine_default_prefix "$ENV{WINEPREFIX}")
endif()
set(VORLA_WINE_PREFIX "${vorla_wine_default_prefix}" CACHE PATH "The Wine prefix the Windows tests run in")

# vorla_wine_environment(): the environment above on every test of the
# calling folder.
function(vorla_wine_environment)
  if(NOT (WIN32 AND CMAKE_CROSSCOMPILING_EMULATOR))
    return()
  endif()
  get_property(tests DIRECTORY PROPERTY TESTS)
  if(tests)
    set_property(TEST ${tests} APPEND PROPERTY ENVIRONMENT
                 "LC_ALL=C.UTF-8" "WINEDEBUG=-all" "WINEARCH=${vorla_wine_arch}" "WINEPREFIX=${VORLA_WINE_PREFIX}")
  endif()
endfunction()
