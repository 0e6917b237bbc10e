// Constant tables shared by the encoder, the decoder and their tests.
#ifndef VORLA_BASE64_B64_TABLES_H
#define VORLA_BASE64_B64_TABLES_H

#include <stdint.h>

extern const char b64_alphabet[65];

// b64_digit_pairs.pairs[v] is the two digits of the 12-bit value v, the one
// of its high six bits first: half a group at one lookup. Built from the
// alphabet when compiled.
struct b64_digit_pair_table {
  char pairs[4096][2];
};
extern const b64_digit_pair_table b64_digit_pairs;

// First code covered by b64_decode_table.
enum { b64_decode_table_first = 43 };
extern const int8_t b64_decode_table[80];

#endif
