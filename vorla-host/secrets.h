// Texts in the clear in vorla-host's own memory: each copy is wiped before
// its memory goes back, so that no secret outlives its use in the heap or
// on the stack (a core dump, a later allocation).
#ifndef VORLA_HOST_SECRETS_H
#define VORLA_HOST_SECRETS_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "common/machine.h"
#include "plugin/bind.h"

// wipe_bytes zeroes n bytes at p in a way the compiler keeps: whole words
// by the project's wipe, the rest byte by byte. Inline, so that a constant
// n takes a few stores.
inline void wipe_bytes(void* p, size_t n) {
  const size_t words = n / sizeof(uintptr_t) * sizeof(uintptr_t);
  secure_wipe(p, words);
  volatile unsigned char* rest = static_cast<unsigned char*>(p) + words;
  for (size_t i = 0; i < n - words; i++) rest[i] = 0;
}

// clear_text_most is the most bytes of a text a clear_text holds: a mark's
// text (mark_text_most characters, each at least a byte) and a line typed at
// the prompt (secret_most) fit it whole.
constexpr size_t clear_text_most = 1024;

// clear_text is the one owner of a text in the clear: a buffer of fixed size
// in place in whatever holds it, filled in place, never grown (so no old
// copy of it goes back to the heap), never copied, wiped when it is emptied
// and when it goes. It holds the first clear_text_most bytes of a text and
// counts them all: what is done with a longer one needs no more (a token
// takes the first 32 bytes; a refusal names the length).
struct clear_text {
  char bytes[clear_text_most + 1];  // the bytes held, then a zero byte
  size_t held = 0;                  // at most clear_text_most
  size_t length = 0;                // of the whole text

  clear_text() { bytes[0] = '\0'; }
  clear_text(const clear_text&) = delete;
  clear_text& operator=(const clear_text&) = delete;
  ~clear_text() { wipe_bytes(bytes, sizeof bytes); }

  const char* c_str() const { return bytes; }
  bool whole() const { return held == length; }
  void clear() {
    wipe_bytes(bytes, held + 1);
    held = length = 0;
  }
  void push_back(char c) {
    if (held < clear_text_most) {
      bytes[held++] = c;
      bytes[held] = '\0';
    }
    length++;
  }
  void assign(const char* p, size_t n) {
    clear();
    held = n < clear_text_most ? n : clear_text_most;
    memcpy(bytes, p, held);
    bytes[held] = '\0';
    length = n;
  }
  bool operator==(const clear_text& o) const {
    return length == o.length && held == o.held && memcmp(bytes, o.bytes, held) == 0;
  }
};

// wipe_string zeroes the whole of s's buffer, its spare room too, and
// empties s.
void wipe_string(std::string* s);

// secrets_wiped wipes the strings it points to when it goes out of scope,
// however the scope is left.
struct secrets_wiped {
  std::vector<std::string*> strings;
  ~secrets_wiped() {
    for (std::string* s : strings) wipe_string(s);
  }
};

// append_secret appends n bytes to s as append does, but where s must grow,
// its old buffer is wiped before it is given back: no copy of a growing
// secret is left in the heap.
void append_secret(std::string* s, const char* bytes, size_t n);

// release_wiped zeroes the first n bytes of a block the module handed out
// (those that hold a decoded text) and gives it back with release.
inline void release_wiped(vorla_free_fn release, char* block, size_t n) {
  if (block == nullptr) return;
  wipe_bytes(block, n);
  release(block);
}

#endif
