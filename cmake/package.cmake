# What a host's build finds once the module is installed: a CMake package,
# find_package(Vorla 1.0 CONFIG), and a pkg-config file, both relocatable:
# every path is worked out from the folder the file is found in. Then the
# packages CPack makes.
include(CMakePackageConfigHelpers)

set(VORLA_MODULE_FILE ${VORLA_MODULE_NAME})
# The module's place under the prefix, "Vorla.dll" where the folder is the
# prefix itself.
cmake_path(SET VORLA_MODULE_UNDER_PREFIX NORMALIZE "${VORLA_INSTALL_MODULEDIR}/${VORLA_MODULE_FILE}")
# What a host links for loading it at run time: -ldl where dlopen needs it.
set(VORLA_PC_LIBS "")
foreach(lib IN LISTS CMAKE_DL_LIBS)
  string(APPEND VORLA_PC_LIBS " -l${lib}")
endforeach()
string(STRIP "${VORLA_PC_LIBS}" VORLA_PC_LIBS)
# relative_to_prefix(VAR DIR): the way up from DIR, under the prefix, to it.
function(relative_to_prefix var dir)
  file(RELATIVE_PATH up "/prefix/${dir}" "/prefix")
  string(REGEX REPLACE "/$" "" up "${up}")
  set(${var} "${up}" PARENT_SCOPE)
endfunction()
relative_to_prefix(VORLA_CMAKEDIR_TO_PREFIX ${VORLA_INSTALL_CMAKEDIR})
relative_to_prefix(VORLA_PKGCONFIGDIR_TO_PREFIX ${VORLA_INSTALL_PKGCONFIGDIR})
if(VORLA_DEVELOPMENT_PAIR)
  set(VORLA_DEVELOPMENT_PAIR_BOOL TRUE)
  set(VORLA_PC_DEVELOPMENT_PAIR true)
else()
  set(VORLA_DEVELOPMENT_PAIR_BOOL FALSE)
  set(VORLA_PC_DEVELOPMENT_PAIR false)
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/VorlaConfig.cmake.in
               ${PROJECT_BINARY_DIR}/package/VorlaConfig.cmake @ONLY)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/VorlaConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/VorlaConfig.cmake
              ${PROJECT_BINARY_DIR}/package/VorlaConfigVersion.cmake
        DESTINATION ${VORLA_INSTALL_CMAKEDIR})
configure_file(${CMAKE_CURRENT_LIST_DIR}/vorla.pc.in ${PROJECT_BINARY_DIR}/package/vorla.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/vorla.pc DESTINATION ${VORLA_INSTALL_PKGCONFIGDIR})

# cpack --config build/<preset>/CPackConfig.cmake: a ZIP for Windows, a
# tar.gz elsewhere (-G DEB a Debian package), in build/<preset>/packages. A module with the
# development pair says so in the file name.
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_SYSTEM_NAME win64)
    set(CPACK_VORLA_MSI_64 TRUE)
    set(CPACK_VORLA_MSI_UPGRADE_CODE 6E0C31A4-2B7D-4C55-9F0E-5A8E3D41C702)
  else()
    set(CPACK_SYSTEM_NAME win32)
    set(CPACK_VORLA_MSI_64 FALSE)
    set(CPACK_VORLA_MSI_UPGRADE_CODE 3F7B92D0-81C6-4E1A-A4D5-0C6B2E9F1A38)
  endif()
  # And a Windows Installer package, where msitools' wixl is at hand.
  if(VORLA_WIXL AND VORLA_MSIBUILD)
    list(APPEND CPACK_GENERATOR External)
    set(CPACK_EXTERNAL_ENABLE_STAGING ON)
    set(CPACK_EXTERNAL_PACKAGE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/msi.cmake)
    set(CPACK_VORLA_WIXL ${VORLA_WIXL})
    set(CPACK_VORLA_MSIBUILD ${VORLA_MSIBUILD})
    set(CPACK_VORLA_MSI_DEVKEY ${VORLA_DEVELOPMENT_PAIR})
  endif()
else()
  set(CPACK_GENERATOR TGZ)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_SYSTEM_PROCESSOR MATCHES "x86|i.86|amd64|AMD64")
    set(CPACK_SYSTEM_NAME linux-i686)
  else()
    set(CPACK_SYSTEM_NAME linux-${CMAKE_SYSTEM_PROCESSOR})
  endif()
endif()
set(CPACK_PACKAGE_NAME vorla)
set(CPACK_PACKAGE_VENDOR "The VORLA module authors")
# Debian's synopsis: a phrase that does not repeat the package's name.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "module and tool that seal short secrets in configuration files")
set(CPACK_PACKAGE_FILE_NAME vorla-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
if(VORLA_DEVELOPMENT_PAIR)
  string(APPEND CPACK_PACKAGE_FILE_NAME -devkey)
endif()
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
# Files get 0644 or 0755 from install(); the folders are set after staging.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package_modes.cmake ${CMAKE_CURRENT_LIST_DIR}/package_strip.cmake)
if(NOT WIN32)
  set(CPACK_VORLA_STRIP ${CMAKE_STRIP})
endif()
set(CPACK_SOURCE_GENERATOR "")

# cpack -G DEB: a Debian package of the native build, installed under /usr;
# the tool there binds the module in /usr/lib/vorla by default. Its version
# ends in ~devkey for the development pair, so dpkg -l says so too, and the
# same version with one's own pair sorts above it: installed over it, an
# upgrade, never the other way round.
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VORLA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
if(VORLA_DEVELOPMENT_PAIR)
  string(APPEND CPACK_DEBIAN_PACKAGE_VERSION ~devkey)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The completion it installs works where bash-completion loads it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS bash-completion)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Lines of at most 80 columns, as dpkg shows them.
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "A plug-in module (Vorla.so) that a host loads at run time to turn short\n"
  "secrets kept in configuration files into tokens of 50 characters (Base64\n"
  "of AES-128-CBC) and back, and vorla-host, which makes, reads, checks,\n"
  "edits and rotates such tokens in files. With the C header, the CMake and\n"
  "pkg-config files for host authors, the manual page and bash completion.")

# cpack -G RPM: the same files for distributions of the RPM kind, under /usr.
# Its requirements (the C and C++ runtimes' sonames) are found by rpmbuild
# from the binaries; the folders other packages own (bash-completion's,
# pkg-config's, CMake's, lintian's) are not claimed.
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_RPM_PACKAGE_GROUP "Applications/System")
# The development pair's release, 0.devkey, sorts below one's own pair's 1.
set(CPACK_RPM_PACKAGE_RELEASE 1)
if(VORLA_DEVELOPMENT_PAIR)
  set(CPACK_RPM_PACKAGE_RELEASE 0.devkey)
endif()
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
# Its own changelog, one entry a release as the Debian one has, not CPack's
# placeholder.
configure_file(${PROJECT_SOURCE_DIR}/cmake/rpm/changelog.in ${PROJECT_BINARY_DIR}/package/rpm-changelog @ONLY)
set(CPACK_RPM_CHANGELOG_FILE ${PROJECT_BINARY_DIR}/package/rpm-changelog)
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
set(CPACK_RPM_PACKAGE_AUTOREQ ON)
set(CPACK_RPM_PACKAGE_AUTOPROV OFF)
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/lib/cmake /usr/lib/pkgconfig /usr/share/bash-completion /usr/share/bash-completion/completions
    /usr/share/man /usr/share/man/man1 /usr/share/doc /usr/share/lintian /usr/share/lintian/overrides)
# What only a Debian package is for: lintian's overrides, the Debian
# changelog and copyright file (the RPM has its own changelog, and LICENSE).
set(CPACK_RPM_USER_FILELIST "%exclude /usr/share/lintian/overrides/vorla" "%exclude /usr/share/doc/vorla/changelog.gz"
    "%exclude /usr/share/doc/vorla/copyright")
set(CPACK_RPM_PACKAGE_VENDOR "${CPACK_PACKAGE_VENDOR}")
# No /usr/lib/.build-id links: two packages holding the same build's
# binaries would conflict over them.
# rpmbuild takes the Packager tag from the packager macro.
# Reproducible as the .deb: the build time and every file time the
# source date, the build host a fixed name.
set(CPACK_RPM_SPEC_MORE_DEFINE
    "%define _build_id_links none\n%define packager ${VORLA_PACKAGE_MAINTAINER}\n%define use_source_date_epoch_as_buildtime 1\n%define clamp_mtime_to_source_date_epoch 1\n%define _buildhost reproducible")
# One tree, one package, byte for byte: every time stamp CPack writes is
# that of SOURCE_DATE_EPOCH, where the environment gives none the time of
# the checkout's last commit (else of this release).
set(vorla_source_date 1767484800)  # 2027-01-04, the release's date
find_package(Git QUIET)
if(Git_FOUND AND EXISTS ${PROJECT_SOURCE_DIR}/.git)
  execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE vorla_commit_date OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(vorla_commit_date MATCHES "^[0-9]+$")
    set(vorla_source_date ${vorla_commit_date})
  endif()
endif()
file(WRITE ${PROJECT_BINARY_DIR}/package/cpack-project.cmake
     "if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})\n  set(ENV{SOURCE_DATE_EPOCH} ${vorla_source_date})\nendif()\n")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/package/cpack-project.cmake)
include(CPack)
