// Alphabet and decode table of RFC 4648 section 4, table 1.
#include "b64_tables.h"

// constexpr, so that b64_values can be built from it; b64_tables.h declares it.
constexpr char b64_alphabet[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Built from the alphabet at compile time, so the two cannot disagree.
static constexpr b64_value_table make_values() {
  b64_value_table t{};
  for (int c = 0; c < 256; c++) t.v[c] = -1;
  for (int k = 0; k < 64; k++) t.v[static_cast<unsigned char>(b64_alphabet[k])] = int8_t(k);
  t.v[static_cast<unsigned char>('=')] = -2;
  return t;
}

const b64_value_table b64_values = make_values();
