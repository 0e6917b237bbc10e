# Windows with clang and lld over MinGW-w64's headers and libraries, the
# second compiler family for the Windows targets; programs run under Wine.
# The toolchain file of each target sets VORLA_MINGW_TRIPLE and includes
# this one.
set(CMAKE_SYSTEM_NAME Windows)
string(REGEX MATCH "^[^-]+" CMAKE_SYSTEM_PROCESSOR "${VORLA_MINGW_TRIPLE}")
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${VORLA_MINGW_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${VORLA_MINGW_TRIPLE})
find_program(CMAKE_RC_COMPILER NAMES llvm-windres llvm-windres-14 REQUIRED)
set(CMAKE_RC_FLAGS_INIT "--target=${VORLA_MINGW_TRIPLE}")

# clang 14 cannot read Debian's versioned MinGW gcc folders (12-posix,
# 12-win32) and would take the Linux headers in /usr/include: the sysroot is
# MinGW's alone, and libstdc++ and libgcc are the posix thread model's, the
# one the gcc presets use (std::thread, over winpthreads, which gcc's driver
# links by itself and clang's does not).
set(sysroot /usr/${VORLA_MINGW_TRIPLE})
file(GLOB gcc_dirs LIST_DIRECTORIES true /usr/lib/gcc/${VORLA_MINGW_TRIPLE}/*-posix)
list(SORT gcc_dirs COMPARE NATURAL ORDER DESCENDING)
list(GET gcc_dirs 0 gcc_dir)
if(NOT EXISTS "${gcc_dir}/include/c++")
  message(FATAL_ERROR "MinGW-w64's posix libstdc++ for ${VORLA_MINGW_TRIPLE} not found: run tools/setup.sh")
endif()
set(cxx_headers "${gcc_dir}/include/c++")
set(CMAKE_C_FLAGS_INIT "--sysroot=${sysroot}")
set(CMAKE_CXX_FLAGS_INIT "--sysroot=${sysroot} -isystem ${cxx_headers} -isystem ${cxx_headers}/${VORLA_MINGW_TRIPLE} -isystem ${cxx_headers}/backward")
# lld takes archives in any order, so -lpthread may stand before the objects.
set(link_init "-fuse-ld=lld -L${gcc_dir} -lpthread")
# Programs carry their runtimes too, so Wine needs no DLL beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static ${link_init}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${link_init}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${link_init}")

set(CMAKE_FIND_ROOT_PATH ${sysroot})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
find_program(VORLA_WINE wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${VORLA_WINE})
