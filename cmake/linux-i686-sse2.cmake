# 32-bit Linux with SSE2, as MSVC's x86 default (/arch:SSE2) builds: the
# AES rounds take their 32-bit SSE2 path, which plain -m32 never compiles.
include(${CMAKE_CURRENT_LIST_DIR}/linux-i686.cmake)
set(CMAKE_C_FLAGS_INIT "-m32 -msse2")
set(CMAKE_CXX_FLAGS_INIT "-m32 -msse2")
