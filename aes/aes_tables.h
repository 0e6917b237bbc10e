// Constant tables of FIPS-197, shared by the cipher and its tests.
#ifndef VORLA_AES_AES_TABLES_H
#define VORLA_AES_AES_TABLES_H

#include <stdint.h>

extern const uint8_t aes_sbox[256];
extern const uint8_t aes_inv_sbox[256];
// Rcon[i] of FIPS-197 section 5.2, x^(i-1) in GF(2^8), first byte only;
// entries 1 to 10 are used. Defined here so that, the key schedule unrolled, each becomes an operand.
inline constexpr uint8_t aes_rcon[11] = {0x00, 0x01, 0x02, 0x04, 0x08, 0x10,
                                         0x20, 0x40, 0x80, 0x1b, 0x36};

#endif
