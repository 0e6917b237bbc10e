// Key expansion, FIPS-197 section 5.2, for Nk = 4.
//
// Round keys 0 and 10 are stored in the standard order, byte 4c + r; 1 to 9
// row by row, byte 4r + c, as aes_cipher and aes_inv_cipher use them.
#include "aes_internal.h"
#include "aes_tables.h"

namespace {

// Byte c of the result is bytes 0 to c of x XORed: how column c of a round
// key follows from columns 0 to c of the one before.
inline uint32_t prefix_xor(uint32_t x) {
  x ^= x << 8;
  return x ^ x << 16;
}

// transpose swaps rows and columns of the 4 x 4 bytes in four words.
inline void transpose(uint32_t& w0, uint32_t& w1, uint32_t& w2, uint32_t& w3) {
  uint32_t t = ((w0 >> 8) ^ w1) & 0x00ff00ffu;
  w1 ^= t;
  w0 ^= t << 8;
  t = ((w2 >> 8) ^ w3) & 0x00ff00ffu;
  w3 ^= t;
  w2 ^= t << 8;
  t = ((w0 >> 16) ^ w2) & 0x0000ffffu;
  w2 ^= t;
  w0 ^= t << 16;
  t = ((w1 >> 16) ^ w3) & 0x0000ffffu;
  w3 ^= t;
  w1 ^= t << 16;
}

}  // namespace

// Word 4k + 4 is word 4k XOR SubWord(RotWord(word 4k + 3)) XOR Rcon, and each
// later word of the round key adds the one before. On rows: row r of the new
// key is prefix_xor of row r of the old one with g_r XORed into column 0,
// g_r = S(s[r + 1][3]), plus Rcon in row 0.
void aes_key_expansion(aes_context* ctx) {
  uint8_t* rk = ctx->round_keys;
  memcpy(rk, ctx->key, aes_block_size);
  uint32_t r0 = aes_load32(ctx->key), r1 = aes_load32(ctx->key + 4);
  uint32_t r2 = aes_load32(ctx->key + 8), r3 = aes_load32(ctx->key + 12);
  transpose(r0, r1, r2, r3);
  for (int round = 1; round <= aes128_rounds; round++) {
    uint32_t g0 = uint32_t(aes_sbox[r1 >> 24] ^ aes_rcon[round]);
    uint32_t g1 = aes_sbox[r2 >> 24];
    uint32_t g2 = aes_sbox[r3 >> 24];
    uint32_t g3 = aes_sbox[r0 >> 24];
    r0 = prefix_xor(r0 ^ g0);
    r1 = prefix_xor(r1 ^ g1);
    r2 = prefix_xor(r2 ^ g2);
    r3 = prefix_xor(r3 ^ g3);
    rk += aes_block_size;
    if (round == aes128_rounds) transpose(r0, r1, r2, r3);
    aes_store32(rk, r0);
    aes_store32(rk + 4, r1);
    aes_store32(rk + 8, r2);
    aes_store32(rk + 12, r3);
  }
}
