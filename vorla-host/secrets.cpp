#include "secrets.h"

#include <stdint.h>

#include "common/machine.h"

void wipe_bytes(void* p, size_t n) {
  // Whole words by the project's wipe, the rest byte by byte.
  const size_t words = n / sizeof(uintptr_t) * sizeof(uintptr_t);
  secure_wipe(p, words);
  volatile unsigned char* rest = static_cast<unsigned char*>(p) + words;
  for (size_t i = 0; i < n - words; i++) rest[i] = 0;
}

void wipe_string(std::string* s) {
  // The buffer holds capacity() + 1 bytes, the terminator's among them.
  wipe_bytes(&(*s)[0], s->capacity() + 1);
  s->clear();
}

void append_secret(std::string* s, const char* bytes, size_t n) {
  if (s->size() + n > s->capacity()) {
    std::string grown;
    grown.reserve(2 * (s->size() + n));
    grown.assign(*s);
    wipe_string(s);
    s->swap(grown);
  }
  s->append(bytes, n);
}

void release_wiped(vorla_free_fn release, char* block, size_t n) {
  if (block == nullptr) return;
  wipe_bytes(block, n);
  release(block);
}
