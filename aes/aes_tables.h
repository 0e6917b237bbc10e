// Constant tables of FIPS-197, shared by the cipher and its tests.
#ifndef VORLA_AES_AES_TABLES_H
#define VORLA_AES_AES_TABLES_H

#include <stdint.h>

extern const uint8_t aes_sbox[256];
extern const uint8_t aes_inv_sbox[256];
// Rcon[i] of FIPS-197 section 5.2, first byte only; entries 1 to 10 are used.
extern const uint8_t aes_rcon[11];

#endif
