# 32-bit Windows with clang and lld; programs run under Wine.
set(VORLA_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/clang-mingw.cmake)
