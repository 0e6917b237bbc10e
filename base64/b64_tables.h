// Constant tables shared by the encoder, the decoder and their tests.
#ifndef VORLA_BASE64_B64_TABLES_H
#define VORLA_BASE64_B64_TABLES_H

#include <stdint.h>

extern const char b64_alphabet[65];

// First code covered by b64_decode_table.
enum { b64_decode_table_first = 43 };
extern const int8_t b64_decode_table[80];

#endif
