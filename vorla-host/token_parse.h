// Reading what follows a "[" as a token, a marked text or a literal opener,
// in bytes or UTF-16: the parser under scan_tokens.
#ifndef VORLA_HOST_TOKEN_PARSE_H
#define VORLA_HOST_TOKEN_PARSE_H

#include <stddef.h>
#include <stdint.h>

#include "found_token.h"

enum parse_result { parse_none, parse_more, parse_token, parse_fault };

// units reads the characters of a possible token at p: one byte each, or in
// UTF-16 one byte each with a zero byte between.
struct units {
  const char* p;
  size_t have;    // bytes there
  size_t stride;  // 1, or 2 for UTF-16
  bool big_endian;  // UTF-16: its high byte before the one p points into
  // unit gives UTF-16 code unit i (i > 0) whole; false when its bytes are
  // not all there yet.
  bool unit(size_t i, uint16_t* value) const {
    const size_t low = i * stride, high = big_endian ? low - 1 : low + 1;
    if (low >= have || high >= have) return false;
    *value = uint16_t(static_cast<unsigned char>(p[high]) << 8 | static_cast<unsigned char>(p[low]));
    return true;
  }
  // at gives character i; false when its bytes are not all there yet, or
  // (in UTF-16) the byte between is not zero, with *broken set.
  bool at(size_t i, char* c, bool* broken) const {
    size_t byte = i * stride;
    if (byte >= have) return false;
    if (stride == 2 && i > 0 && p[byte - 1] != '\0') {
      *broken = true;
      return false;
    }
    *c = p[byte];
    return true;
  }
};

// plain_token reads the commonest thing a scan finds, a token as bytes with
// its slashes as they are, as parse would: true with t and *length set as
// parse sets them, false where the bytes at p (have of them) are anything
// else, for parse to read.
bool plain_token(const char* p, size_t have, found_token* t, size_t* length);

// plain_mark reads a marked text as bytes with no slash forms, as parse
// would; false for anything else, for parse.
bool plain_mark(const char* p, size_t have, found_token* t, size_t* length);

// parse reads a token at u, or with marks a marked text (else a literal
// opener), into t and its *length in bytes: parse_more where the units end
// before it is decided and more may come (not at_end).
parse_result parse(const units& u, bool at_end, bool marks, found_token* t, size_t* length);

#endif
