# Where cmake --install and CPack put things. Windows gets one flat folder:
# the module beside the program that loads it, as a host keeps it. Elsewhere
# the usual tree, with the module among the library directory's plug-ins.
include(GNUInstallDirs)
if(WIN32)
  set(VORLA_INSTALL_BINDIR .)
  set(VORLA_INSTALL_MODULEDIR .)
  set(VORLA_INSTALL_DOCDIR .)
else()
  set(VORLA_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})
  set(VORLA_INSTALL_MODULEDIR ${CMAKE_INSTALL_LIBDIR}/vorla)
  set(VORLA_INSTALL_DOCDIR ${CMAKE_INSTALL_DOCDIR})
endif()
set(VORLA_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/vorla)

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${VORLA_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/plugin/bind.h DESTINATION ${VORLA_INSTALL_INCLUDEDIR})

# cpack --config build/<preset>/CPackConfig.cmake: a ZIP for Windows, a
# tar.gz elsewhere, in build/<preset>/packages.
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
elseif(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(CPACK_GENERATOR TGZ)
  set(CPACK_SYSTEM_NAME linux-x86_64)
else()
  set(CPACK_GENERATOR TGZ)
  set(CPACK_SYSTEM_NAME linux-i686)
endif()
set(CPACK_PACKAGE_NAME vorla)
set(CPACK_PACKAGE_VENDOR VORLA)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_FILE_NAME vorla-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
