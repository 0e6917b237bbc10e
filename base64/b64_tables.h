// Constant tables shared by the encoder, the decoder and their tests.
#ifndef VORLA_BASE64_B64_TABLES_H
#define VORLA_BASE64_B64_TABLES_H

#include <stdint.h>

#include "common/machine.h"

extern const char b64_alphabet[65];

// b64_digit_pairs.pairs[v] is the two digits of the 12-bit value v, the one
// of its high six bits first: half a group at one lookup. Built from the
// alphabet when compiled.
struct b64_digit_pair_table {
  char pairs[4096][2];
};
extern const b64_digit_pair_table b64_digit_pairs;

// b64_group_parts.part[p][c] is what character c at place p of a 4-character
// group adds to the group's three bytes, as the word whose memory holds them
// in order, its fourth byte zero: the OR of a group's four parts is the
// group decoded, ready to store. A character outside the alphabet sets
// b64_group_invalid, which lies in that fourth byte. Built from the alphabet
// when compiled.
struct b64_group_part_table {
  uint32_t part[4][256];
};
extern const b64_group_part_table b64_group_parts;

#if VORLA_LITTLE_ENDIAN
constexpr uint32_t b64_group_invalid = 0x80000000u;
#else
constexpr uint32_t b64_group_invalid = 0x80u;
#endif

// First code covered by b64_decode_table.
enum { b64_decode_table_first = 43 };
extern const int8_t b64_decode_table[80];

#endif
