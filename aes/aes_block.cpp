// The round functions of FIPS-197 section 5.
//
// Between rounds the state lives in registers by rows (aes_state.h), where
// MixColumns works on all four columns at once. Round keys 1 to 9 are stored
// by rows too (aes_key_expansion). The block and round keys 0 and 10 keep the
// standard order, byte 4c + r: the first and last SubBytes, which move every
// byte anyway, change between the two orders for free.
//
// SubBytes takes the state's bytes one by one (aes_bytes), looks each up and
// puts it straight into its ShiftRows place in a word. The scratch block
// each function keeps for aes_bytes is wiped where it is used: with the
// output it would give the last round key, so the key.
#include "aes_internal.h"
#include "aes_schedule.h"
#include "aes_state.h"
#include "aes_tables.h"

namespace {

// Byte orders of a state: by_column, byte 4c + r is s[r][c]; by_row, 4r + c.
enum order { by_column, by_row };

constexpr int at(order o, int r, int c) { return o == by_row ? 4 * r + c : 4 * c + r; }

// SubBytes and ShiftRows of state s (in order from), as words of order to:
// byte (r, c) of the result is box[s[r][(c + shift) mod 4]] with shift r for
// the cipher (sections 5.1.1, 5.1.2) and 4 - r for the inverse (5.3.1,
// 5.3.2).
AES_INLINE aes_state sub_shift(aes_state s, order from, order to, const uint8_t* box, bool inverse,
                               uint8_t* scratch) {
  const aes_bytes in = aes_bytes_of(s, scratch);
  aes_words out;
  AES_UNROLL
  for (int i = 0; i < 4; i++) {
    // Word i: row i by rows, column i by columns; its bytes joined as a tree,
    // two ORs deep.
    uint32_t b[4];
    AES_UNROLL
    for (int j = 0; j < 4; j++) {
      const int r = to == by_row ? i : j, c = to == by_row ? j : i;
      b[j] = uint32_t(box[aes_byte(in, at(from, r, (c + (inverse ? 4 - r : r)) & 3))]) << (8 * j);
    }
    out.w[i] = (b[0] | b[1]) | (b[2] | b[3]);
  }
  return aes_state_from(out);
}

// A round of the cipher but the last: SubBytes, ShiftRows, MixColumns and
// AddRoundKey with rk.
AES_INLINE aes_state round(aes_state s, order from, const uint8_t* rk, uint8_t* scratch) {
  s = sub_shift(s, from, by_row, aes_sbox, false, scratch);
  return aes_state_xor(aes_mix_columns(s), aes_state_load(rk));
}

// A round of the inverse but the last: InvShiftRows, InvSubBytes,
// AddRoundKey with rk and InvMixColumns.
AES_INLINE aes_state inv_round(aes_state s, order from, const uint8_t* rk, uint8_t* scratch) {
  s = aes_state_xor(sub_shift(s, from, by_row, aes_inv_sbox, true, scratch), aes_state_load(rk));
  return aes_mix_columns(aes_inv_mix_first(s));
}

// The last round, from s by rows to out by columns, with round key rk.
AES_INLINE void last_round(uint8_t* out, aes_state s, const uint8_t* box, bool inverse, const uint8_t* rk,
                           uint8_t* scratch) {
  aes_state_store(out, aes_state_xor(sub_shift(s, by_row, by_column, box, inverse, scratch), aes_state_load(rk)));
}

// AddRoundKey of the block at in and rk, both by columns.
AES_INLINE aes_state add_round_key(const uint8_t* in, const uint8_t* rk) {
  return aes_state_xor(aes_state_load(in), aes_state_load(rk));
}

}  // namespace

// Cipher, section 5.1, figure 5.
void aes_cipher(aes_context* ctx) {
  const uint8_t* rk = ctx->round_keys;
  uint8_t scratch[aes_block_size];
  aes_state s = round(add_round_key(ctx->state, rk), by_column, rk + aes_block_size, scratch);
  AES_UNROLL
  for (int r = 2; r < aes128_rounds; r++) s = round(s, by_row, rk + aes_block_size * r, scratch);
  last_round(ctx->state, s, aes_sbox, false, rk + aes_block_size * aes128_rounds, scratch);
  if (aes_bytes_stored) secure_wipe(scratch, sizeof scratch);
}

// Cipher as above while it expands the key, each round key made as the
// round before it runs: the schedule does not wait for the rounds, so its
// work fills the rounds' waits for their lookups.
void aes_cipher_expanding(aes_context* ctx) {
  if (!aes_room_for_two) {
    aes_key_expansion(ctx);
    aes_cipher(ctx);
    return;
  }
  uint8_t* rk = ctx->round_keys;
  uint8_t scratch[aes_block_size];
  memcpy(rk, ctx->key, aes_block_size);
  aes_state s = add_round_key(ctx->state, rk);
  aes_key_schedule(ctx->key, [rk, &s, &scratch, ctx](int r, aes_words k) {
    uint8_t* key = rk + aes_block_size * r;
    aes_store_words(key, k);
    if (r < aes128_rounds) {
      s = round(s, r == 1 ? by_column : by_row, key, scratch);
    } else {
      last_round(ctx->state, s, aes_sbox, false, key, scratch);
    }
  });
  if (aes_bytes_stored) secure_wipe(scratch, sizeof scratch);
}

// InvCipher, section 5.3, figure 12, on count blocks from state on, a round
// of each in turn: the blocks do not depend on each other, so one block's
// work fills the other's waits.
template <size_t count>
AES_INLINE void inv_cipher_blocks(uint8_t* state, const uint8_t* rk) {
  uint8_t scratch[count][aes_block_size];
  aes_state s[count];
  AES_UNROLL
  for (size_t k = 0; k < count; k++) s[k] = add_round_key(state + aes_block_size * k, rk + aes_block_size * aes128_rounds);
  AES_UNROLL
  for (int r = aes128_rounds - 1; r > 0; r--) {
    AES_UNROLL
    for (size_t k = 0; k < count; k++)
      s[k] = inv_round(s[k], r == aes128_rounds - 1 ? by_column : by_row, rk + aes_block_size * r, scratch[k]);
  }
  AES_UNROLL
  for (size_t k = 0; k < count; k++) last_round(state + aes_block_size * k, s[k], aes_inv_sbox, true, rk, scratch[k]);
  if (aes_bytes_stored) secure_wipe(scratch, sizeof scratch);
}

void aes_inv_cipher(aes_context* ctx) { inv_cipher_blocks<1>(ctx->state, ctx->round_keys); }

void aes_inv_cipher_pair(aes_context* ctx) {
  if (aes_room_for_two) {
    inv_cipher_blocks<2>(ctx->state, ctx->round_keys);
  } else {
    inv_cipher_blocks<1>(ctx->state, ctx->round_keys);
    inv_cipher_blocks<1>(ctx->state + aes_block_size, ctx->round_keys);
  }
}
