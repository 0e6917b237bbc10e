// Constant tables shared by the encoder, the decoder and their tests.
#ifndef VORLA_BASE64_B64_TABLES_H
#define VORLA_BASE64_B64_TABLES_H

#include <stdint.h>

extern const char b64_alphabet[65];

// b64_values.v[c] is the alphabet position of character code c, -2 for "=",
// -1 for every other code: one load per character, no range check.
struct b64_value_table {
  int8_t v[256];
};
extern const b64_value_table b64_values;

#endif
