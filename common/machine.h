// What the module's parts need to know of the machine they run on, said once:
// its byte order, and how to wipe a secret so that the wipe stays.
#ifndef VORLA_COMMON_MACHINE_H
#define VORLA_COMMON_MACHINE_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

// VORLA_LITTLE_ENDIAN is 1 where the lowest byte of a word lies first. Every
// machine MSVC builds for is little-endian; GCC and clang say which.
#if (defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) || defined(_MSC_VER)
#define VORLA_LITTLE_ENDIAN 1
#else
#define VORLA_LITTLE_ENDIAN 0
#endif

// secure_wipe zeroes n bytes at p, a whole number of machine words, in a way
// the compiler may not drop as a dead store. Inline and unrolled, so that a
// small constant n takes a few word stores: memset of 32 bytes is a loop of
// four instructions a word in a 32-bit build.
#if defined(_MSC_VER)
static __forceinline void secure_wipe(void* p, size_t n) {
  // Stores through a volatile pointer are never dropped.
  volatile uintptr_t* v = static_cast<volatile uintptr_t*>(p);
  for (size_t i = 0; i < n / sizeof(uintptr_t); i++) v[i] = 0;
}
#else
static inline __attribute__((always_inline)) void secure_wipe(void* p, size_t n) {
  uint8_t* b = static_cast<uint8_t*>(p);
  const uintptr_t zero = 0;
#pragma GCC unroll 16
  for (size_t i = 0; i < n; i += sizeof zero) memcpy(b + i, &zero, sizeof zero);
  // The empty asm claims to read the memory, so the stores above stay.
  __asm__ __volatile__("" : : "r"(p) : "memory");
}
#endif

#endif
