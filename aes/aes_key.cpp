// Key expansion, FIPS-197 section 5.2, for Nk = 4 (steps in aes_schedule.h).
#include "aes_schedule.h"

// first and last hold keys 0 and 10 by rows and are wiped.
void aes_key_expansion(aes_context* ctx) {
  uint8_t* rk = ctx->round_keys;
  uint8_t first[aes_block_size], last[aes_block_size];
  memcpy(rk, ctx->key, aes_block_size);
  aes_transpose(first, ctx->key);
  aes_next_key(rk + aes_block_size, first, 1);
  AES_UNROLL
  for (int round = 2; round < aes128_rounds; round++)
    aes_next_key(rk + aes_block_size * round, rk + aes_block_size * (round - 1), round);
  aes_next_key(last, rk + aes_block_size * (aes128_rounds - 1), aes128_rounds);
  aes_transpose(rk + aes_block_size * aes128_rounds, last);
  secure_wipe(first, sizeof first);
  secure_wipe(last, sizeof last);
}
