// Alphabet and decode table of RFC 4648 section 4, table 1.
#include "b64_tables.h"

namespace {
constexpr char b64_alphabet_text[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}  // namespace

const char b64_alphabet[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Indexed by (character code - 43); covers "+" (43) to "z" (122).
// Alphabet positions, -2 for "=", -1 for everything else.
const int8_t b64_decode_table[80] = {
    62, -1, -1, -1, 63,                                  // + , - . /
    52, 53, 54, 55, 56, 57, 58, 59, 60, 61,              // 0 - 9
    -1, -1, -1, -2, -1, -1, -1,                          // : ; < = > ? @
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,  // A - M
    13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,  // N - Z
    -1, -1, -1, -1, -1, -1,                              // [ \ ] ^ _ `
    26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38,  // a - m
    39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51,  // n - z
};

namespace {

constexpr b64_digit_pair_table make_digit_pairs() {
  b64_digit_pair_table t{};
  for (int v = 0; v < 4096; v++) {
    t.pairs[v][0] = b64_alphabet_text[v >> 6];
    t.pairs[v][1] = b64_alphabet_text[v & 63];
  }
  return t;
}

}  // namespace

// Constant-initialised: no code runs for it when the module loads.
const b64_digit_pair_table b64_digit_pairs = make_digit_pairs();
