# Where cmake --install and CPack put things. Windows gets one flat folder:
# the module beside the program that loads it, as a host keeps it. Elsewhere
# the usual tree, with the module among the library directory's plug-ins.
include(GNUInstallDirs)
if(WIN32)
  set(VORLA_INSTALL_BINDIR .)
  set(VORLA_INSTALL_MODULEDIR .)
  set(VORLA_INSTALL_DOCDIR .)
  set(VORLA_INSTALL_CMAKEDIR cmake)
  set(VORLA_INSTALL_PKGCONFIGDIR lib/pkgconfig)
else()
  set(VORLA_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})
  set(VORLA_INSTALL_MODULEDIR ${CMAKE_INSTALL_LIBDIR}/vorla)
  set(VORLA_INSTALL_DOCDIR ${CMAKE_INSTALL_DOCDIR})
  set(VORLA_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Vorla)
  set(VORLA_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()
set(VORLA_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/vorla)

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${VORLA_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/plugin/bind.h DESTINATION ${VORLA_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/examples/host.c ${PROJECT_SOURCE_DIR}/examples/host.py
        DESTINATION ${VORLA_INSTALL_DOCDIR}/examples)
# The header in the build folder as installed, for <vorla/bind.h> there too.
configure_file(${PROJECT_SOURCE_DIR}/plugin/bind.h ${PROJECT_BINARY_DIR}/include/vorla/bind.h COPYONLY)
