#include "secrets.h"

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
