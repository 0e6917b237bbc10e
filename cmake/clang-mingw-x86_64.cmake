# 64-bit Windows with clang and lld; programs run under Wine, in a 64-bit prefix.
set(VORLA_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/clang-mingw.cmake)
