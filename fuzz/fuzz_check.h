// What the fuzz targets share: a failed property prints why and aborts, so
// libFuzzer keeps the input as a crash.
#ifndef VORLA_FUZZ_FUZZ_CHECK_H
#define VORLA_FUZZ_FUZZ_CHECK_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define FUZZ_CHECK(condition, ...)                                                 \
  do {                                                                             \
    if (!(condition)) {                                                            \
      fprintf(stderr, "%s:%d: check failed: %s: ", __FILE__, __LINE__, #condition); \
      fprintf(stderr, __VA_ARGS__);                                                \
      fprintf(stderr, "\n");                                                       \
      abort();                                                                     \
    }                                                                              \
  } while (0)

// fuzz_string copies the input into an exact-size heap block with a
// terminator after it, so ASan catches a read past the string's end. Bytes
// after an embedded zero are still there but must not count.
inline char* fuzz_string(const uint8_t* data, size_t size) {
  char* s = static_cast<char*>(malloc(size + 1));
  if (size > 0) memcpy(s, data, size);
  s[size] = '\0';
  return s;
}

// fuzz_is_digit tells the Base64 alphabet, written out independently of the
// coder's own table.
inline bool fuzz_is_digit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

#endif
