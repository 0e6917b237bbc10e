// The round functions of FIPS-197 section 5.
//
// Between rounds the state is kept row by row: byte 4r + c is s[r][c]
// (section 3.4), so one word holds a row and MixColumns works on all four
// columns at once with no rotations. Round keys 1 to 9 are stored the same
// way (aes_key_expansion). The block and round keys 0 and 10 keep the
// standard order, byte 4c + r: the first and last SubBytes, which move every
// byte anyway, change between the two orders for free.
//
// The state is handled in lanes (aes_internal.h): a row, or two on a 64-bit
// machine. Every step leaves its result in memory (aes_in_memory) and the
// next reads it from there: a byte load is one instruction where a byte taken
// out of a register is a shift and a mask, and on a 32-bit machine the state
// would not fit the registers anyway.
//
// SubBytes stores its sixteen bytes one by one, which saves a shift and an
// OR a byte, but a lane read back over several fresh stores waits until they
// reach the cache: the processor forwards a load from one store only. Other
// work hides that wait: the key schedule during the first block of
// encryption (aes_cipher_expanding), a second block in decryption.
#include "aes_internal.h"
#include "aes_schedule.h"
#include "aes_tables.h"

namespace {

// Byte orders of a state: by_column, byte 4c + r is s[r][c]; by_row, 4r + c.
enum order { by_column, by_row };

constexpr int at(order o, int r, int c) { return o == by_row ? 4 * r + c : 4 * c + r; }

// xtime of section 4.2.1 on every byte of w at once: the top bits, moved to
// bit 0 of their bytes, times 0x1b put 0x1b exactly where one was set (no
// product reaches the next byte).
AES_INLINE aes_lane xtime(aes_lane w) {
  aes_lane top = (w >> 7) & aes_repeat(0x01);
  return aes_lane((w & aes_repeat(0x7f)) << 1) ^ top * 0x1b;
}

AES_INLINE aes_lane lane_at(const uint8_t* p, int i) {
  return aes_load_lane(p + aes_lane_bytes * (i % aes_lane_count));
}

// AddRoundKey, section 5.1.4, from in to out; state and round key in the
// same order.
AES_INLINE void add_round_key(uint8_t* out, const uint8_t* in, const uint8_t* rk) {
  AES_UNROLL
  for (int i = 0; i < aes_lane_count; i++)
    aes_store_lane(out + aes_lane_bytes * i, lane_at(in, i) ^ lane_at(rk, i));
  aes_in_memory(out);
}

// SubBytes and ShiftRows from in to out, in order from to order to: byte
// (r, c) of out is box[s[r][(c + shift) mod 4]] with shift r for the cipher
// (sections 5.1.1, 5.1.2) and 4 - r for the inverse (5.3.1, 5.3.2). Each byte
// is stored where it belongs: a load, a lookup and a store, where gathering
// it into a word would add a shift and an OR. Then AddRoundKey with rk unless
// it is null.
AES_INLINE void sub_shift(uint8_t* out, order to, const uint8_t* in, order from, const uint8_t* box,
                      bool inverse, const uint8_t* rk) {
  AES_UNROLL
  for (int i = 0; i < aes_block_size; i++) {
    int r = to == by_row ? i / 4 : i % 4, c = to == by_row ? i % 4 : i / 4;
    int shift = inverse ? 4 - r : r;
    out[i] = box[in[at(from, r, (c + shift) & 3)]];
    aes_store_apart();
  }
  aes_in_memory(out);
  if (rk != nullptr) add_round_key(out, out, rk);
}

AES_INLINE void sub_bytes_shift_rows(uint8_t* out, order to, const uint8_t* in, order from,
                                 const uint8_t* rk = nullptr) {
  sub_shift(out, to, in, from, aes_sbox, false, rk);
}

AES_INLINE void inv_shift_rows_sub_bytes(uint8_t* out, order to, const uint8_t* in, order from,
                                     const uint8_t* rk = nullptr) {
  sub_shift(out, to, in, from, aes_inv_sbox, true, rk);
}

// The upper row of lane a and the lower of lane b: with two rows per lane,
// rows r + 1 when a holds rows r.
AES_INLINE aes_lane straddle(aes_lane a, aes_lane b) {
  return a >> (32 % (8 * aes_lane_bytes)) | b << (8 * aes_lane_bytes - 32);
}

// The rows after those in lane i: rows r + 1.
AES_INLINE aes_lane next_rows(const uint8_t* s, int i) {
  if (aes_rows_per_lane == 1) return lane_at(s, i + 1);
  return straddle(lane_at(s, i), lane_at(s, i + 1));
}

// MixColumns, section 5.1.3, on rows, from in to out, then AddRoundKey with
// rk unless it is null: s'[r] = {02}s[r] ^ {03}s[r+1] ^ s[r+2] ^ s[r+3] =
// xtime(s[r] ^ s[r+1]) ^ s[r] ^ t, t being the XOR of all four rows. A lane
// at a time, which keeps few values live.
AES_INLINE void mix_columns(uint8_t* out, const uint8_t* in, const uint8_t* rk) {
  aes_lane t = 0;
  AES_UNROLL
  for (int i = 0; i < aes_lane_count; i++) t ^= lane_at(in, i);
  if (aes_rows_per_lane == 2) t ^= straddle(t, t);
  AES_UNROLL
  for (int i = 0; i < aes_lane_count; i++) {
    aes_lane w = lane_at(in, i) ^ t ^ xtime(lane_at(in, i) ^ next_rows(in, i));
    if (rk != nullptr) w ^= lane_at(rk, i);
    aes_store_lane(out + aes_lane_bytes * i, w);
    aes_in_memory(out);
  }
}

// One round of the inverse up to MixColumns, from in to out: InvShiftRows
// and InvSubBytes, AddRoundKey, and the first part of InvMixColumns (section
// 5.3.3). InvMixColumns' matrix is MixColumns' times {05 00 04 00} (rotated
// per row), so s[r] ^= {04}(s[r] ^ s[r+2]) comes first; rows r and r + 2 lie
// at the same place in lanes i and i + aes_lane_count / 2.
AES_INLINE void inv_round_to_mix(uint8_t* out, const uint8_t* in, order from, const uint8_t* rk) {
  constexpr int half = aes_lane_count / 2;
  sub_shift(out, by_row, in, from, aes_inv_sbox, true, nullptr);
  AES_UNROLL
  for (int i = 0; i < half; i++) {
    aes_lane x = lane_at(out, i) ^ lane_at(rk, i);
    aes_lane y = lane_at(out, i + half) ^ lane_at(rk, i + half);
    aes_lane u = xtime(xtime(x ^ y));
    aes_store_lane(out + aes_lane_bytes * i, x ^ u);
    aes_store_lane(out + aes_lane_bytes * (i + half), y ^ u);
  }
  aes_in_memory(out);
}

}  // namespace

// Cipher, section 5.1, figure 5. The state moves between a and b, which are
// wiped: with the output they would give the last round key, so the key.
void aes_cipher(aes_context* ctx) {
  const uint8_t* rk = ctx->round_keys;
  uint8_t work[2 * aes_block_size];
  uint8_t *a = work, *b = work + aes_block_size;
  add_round_key(a, ctx->state, rk);
  sub_bytes_shift_rows(b, by_row, a, by_column);
  for (int round = 1; round < aes128_rounds - 1; round++) {
    mix_columns(a, b, rk + aes_block_size * round);
    sub_bytes_shift_rows(b, by_row, a, by_row);
  }
  mix_columns(a, b, rk + aes_block_size * (aes128_rounds - 1));
  sub_bytes_shift_rows(ctx->state, by_column, a, by_row, rk + aes_block_size * aes128_rounds);
  secure_wipe(work, sizeof work);
}

// Cipher as above while it expands the key, each round key made a round
// before it is needed: the schedule does not wait for the rounds, so its work
// fills the rounds' waits for their bytes, stored one by one, to be read
// back as lanes. first and last hold keys 0 and 10 by rows and are wiped.
void aes_cipher_expanding(aes_context* ctx) {
  uint8_t* rk = ctx->round_keys;
  uint8_t work[2 * aes_block_size], first[aes_block_size], last[aes_block_size];
  uint8_t *a = work, *b = work + aes_block_size;
  memcpy(rk, ctx->key, aes_block_size);
  aes_transpose(first, ctx->key);
  add_round_key(a, ctx->state, rk);
  aes_next_key(rk + aes_block_size, first, 1);
  sub_bytes_shift_rows(b, by_row, a, by_column);
  AES_UNROLL
  for (int round = 1; round < aes128_rounds - 1; round++) {
    aes_next_key(rk + aes_block_size * (round + 1), rk + aes_block_size * round, round + 1);
    mix_columns(a, b, rk + aes_block_size * round);
    sub_bytes_shift_rows(b, by_row, a, by_row);
  }
  aes_next_key(last, rk + aes_block_size * (aes128_rounds - 1), aes128_rounds);
  aes_transpose(rk + aes_block_size * aes128_rounds, last);
  mix_columns(a, b, rk + aes_block_size * (aes128_rounds - 1));
  sub_bytes_shift_rows(ctx->state, by_column, a, by_row, rk + aes_block_size * aes128_rounds);
  secure_wipe(work, sizeof work);
  secure_wipe(first, sizeof first);
  secure_wipe(last, sizeof last);
}

// InvCipher, section 5.3, figure 12, InvMixColumns in its two parts, on
// count blocks from state on, one step of each in turn: the blocks do not
// depend on each other, so one block's work fills the other's wait for its
// bytes, stored one by one, to be read back as lanes.
template <size_t count>
AES_INLINE void inv_cipher_blocks(uint8_t* state, const uint8_t* rk) {
  uint8_t work[count][2 * aes_block_size];
  AES_UNROLL
  for (size_t k = 0; k < count; k++) {
    add_round_key(work[k], state + aes_block_size * k, rk + aes_block_size * aes128_rounds);
    inv_round_to_mix(work[k] + aes_block_size, work[k], by_column,
                     rk + aes_block_size * (aes128_rounds - 1));
  }
  AES_UNROLL
  for (size_t k = 0; k < count; k++) mix_columns(work[k], work[k] + aes_block_size, nullptr);
  for (int round = aes128_rounds - 2; round > 0; round--) {
    AES_UNROLL
    for (size_t k = 0; k < count; k++)
      inv_round_to_mix(work[k] + aes_block_size, work[k], by_row, rk + aes_block_size * round);
    AES_UNROLL
    for (size_t k = 0; k < count; k++) mix_columns(work[k], work[k] + aes_block_size, nullptr);
  }
  AES_UNROLL
  for (size_t k = 0; k < count; k++)
    inv_shift_rows_sub_bytes(state + aes_block_size * k, by_column, work[k], by_row, rk);
  secure_wipe(work, sizeof work);
}

void aes_inv_cipher(aes_context* ctx) { inv_cipher_blocks<1>(ctx->state, ctx->round_keys); }

void aes_inv_cipher_pair(aes_context* ctx) { inv_cipher_blocks<2>(ctx->state, ctx->round_keys); }
