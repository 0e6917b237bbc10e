#include "aes_internal.h"
#include "aes_tables.h"

// SubWord of FIPS-197 section 5.2 on a column word.
static uint32_t sub_word(uint32_t w) {
  return uint32_t(aes_sbox[w & 0xff]) | uint32_t(aes_sbox[(w >> 8) & 0xff]) << 8 |
         uint32_t(aes_sbox[(w >> 16) & 0xff]) << 16 | uint32_t(aes_sbox[w >> 24]) << 24;
}

// RotWord: [a0, a1, a2, a3] -> [a1, a2, a3, a0], byte 0 being the low byte.
static uint32_t rot_word(uint32_t w) { return w >> 8 | w << 24; }

// Nk = 4: every fourth word goes through RotWord, SubWord and Rcon; the rest
// are word i - 1 XOR word i - 4. Done a round key (four words) at a time.
void aes_key_expansion(aes_context* ctx) {
  uint32_t w0 = aes_load32(ctx->key);
  uint32_t w1 = aes_load32(ctx->key + 4);
  uint32_t w2 = aes_load32(ctx->key + 8);
  uint32_t w3 = aes_load32(ctx->key + 12);
  uint8_t* rk = ctx->round_keys;
  for (int round = 0;; round++, rk += aes_block_size) {
    aes_store32(rk, w0);
    aes_store32(rk + 4, w1);
    aes_store32(rk + 8, w2);
    aes_store32(rk + 12, w3);
    if (round == aes128_rounds) break;
    w0 ^= sub_word(rot_word(w3)) ^ aes_rcon[round + 1];
    w1 ^= w0;
    w2 ^= w1;
    w3 ^= w2;
  }
}
