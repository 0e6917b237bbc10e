// Alphabet and decode table of RFC 4648 section 4, table 1.
#include "b64_tables.h"

#include "b64.h"

namespace {
constexpr char b64_alphabet_text[] = B64_ALPHABET;
}  // namespace

const char b64_alphabet[65] = B64_ALPHABET;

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

// The word whose bytes in memory are b0, b1, b2 and b3, in this order.
constexpr uint32_t bytes_in_order(uint32_t b0, uint32_t b1, uint32_t b2, uint32_t b3) {
  return b64_group_invalid == 0x80000000u ? b0 | b1 << 8 | b2 << 16 | b3 << 24
                                          : b0 << 24 | b1 << 16 | b2 << 8 | b3;
}

constexpr b64_group_part_table make_group_parts() {
  b64_group_part_table t{};
  for (int p = 0; p < 4; p++) {
    for (int c = 0; c < 256; c++) t.part[p][c] = b64_group_invalid;
    for (int v = 0; v < 64; v++) {
      uint32_t group = uint32_t(v) << (18 - 6 * p);
      t.part[p][static_cast<unsigned char>(b64_alphabet_text[v])] =
          bytes_in_order(group >> 16, (group >> 8) & 0xff, group & 0xff, 0);
    }
  }
  return t;
}

}  // namespace

// Constant-initialised: no code runs for them when the module loads.
const b64_digit_pair_table b64_digit_pairs = make_digit_pairs();
const b64_group_part_table b64_group_parts = make_group_parts();
