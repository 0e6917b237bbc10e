# Where cmake --install and CPack put things. Windows gets one flat folder:
# the module beside the program that loads it, as a host keeps it. Elsewhere
# the usual tree, with the module among the library directory's plug-ins.
include(GNUInstallDirs)
if(WIN32)
  # msitools, for the Windows Installer package, where they are at hand.
  find_program(VORLA_WIXL wixl)
  find_program(VORLA_MSIBUILD msibuild)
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

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${VORLA_INSTALL_DOCDIR})
if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md DESTINATION ${VORLA_INSTALL_DOCDIR})
else()
  # install_gzipped(SOURCE DESTINATION): SOURCE installed as SOURCE.gz, the way
  # Debian keeps manual pages and changelogs: the highest level and no time
  # stamp, so the same sources give the same package.
  function(install_gzipped source destination)
    get_filename_component(name ${source} NAME)
    set(out ${PROJECT_BINARY_DIR}/gzipped/${name}.gz)
    add_custom_command(OUTPUT ${out}
                       COMMAND sh -c "gzip -9n <\"$1\" >\"$2\"" sh ${source} ${out}
                       DEPENDS ${source} VERBATIM)
    string(MAKE_C_IDENTIFIER "gzip_${name}" target)
    add_custom_target(${target} ALL DEPENDS ${out})
    install(FILES ${out} DESTINATION ${destination})
  endfunction()
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/gzipped)

  # The machine-readable copyright file Debian asks of every package: the
  # licence's own text, indented, an empty line written as " .".
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE VORLA_LICENSE_TEXT)
  string(STRIP "${VORLA_LICENSE_TEXT}" VORLA_LICENSE_TEXT)
  string(REGEX REPLACE "\n\n" "\n.\n" VORLA_LICENSE_TEXT "${VORLA_LICENSE_TEXT}")
  string(REGEX REPLACE "\n" "\n " VORLA_LICENSE_TEXT " ${VORLA_LICENSE_TEXT}")
  set(VORLA_PACKAGE_MAINTAINER "The VORLA module authors <maintainers@vorla.invalid>"
      CACHE STRING "Who answers for the packages: their Maintainer and Packager fields")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/copyright.in ${PROJECT_BINARY_DIR}/package/copyright @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/package/copyright DESTINATION ${VORLA_INSTALL_DOCDIR})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${PROJECT_BINARY_DIR}/package/changelog @ONLY)
  install_gzipped(${PROJECT_BINARY_DIR}/package/changelog ${VORLA_INSTALL_DOCDIR})
  # Documents of more than 4 kB, compressed as Debian's policy (12.3) asks;
  # the Debian changelog points to CHANGELOG.md.gz.
  install_gzipped(${PROJECT_SOURCE_DIR}/README.md ${VORLA_INSTALL_DOCDIR})
  install_gzipped(${PROJECT_SOURCE_DIR}/CHANGELOG.md ${VORLA_INSTALL_DOCDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME vorla)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/plugin/bind.h DESTINATION ${VORLA_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/examples/host.c ${PROJECT_SOURCE_DIR}/examples/host.cpp
              ${PROJECT_SOURCE_DIR}/examples/host.py
        DESTINATION ${VORLA_INSTALL_DOCDIR}/examples)
install(FILES ${PROJECT_SOURCE_DIR}/examples/consumer/CMakeLists.txt DESTINATION ${VORLA_INSTALL_DOCDIR}/examples/consumer)
# The header in the build folder as installed, for <vorla/bind.h> there too.
configure_file(${PROJECT_SOURCE_DIR}/plugin/bind.h ${PROJECT_BINARY_DIR}/include/vorla/bind.h COPYONLY)
