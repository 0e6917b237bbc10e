// Key expansion, FIPS-197 section 5.2, for Nk = 4 (steps in aes_schedule.h).
#include "aes_schedule.h"

void aes_key_expansion(aes_context* ctx) {
  uint8_t* rk = ctx->round_keys;
  memcpy(rk, ctx->key, aes_block_size);
  aes_key_schedule(ctx->key, [rk](int round, aes_words k) { aes_store_words(rk + aes_block_size * round, k); });
}
