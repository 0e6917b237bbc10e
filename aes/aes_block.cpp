// The round functions of FIPS-197 section 5.
//
// Between rounds the state is kept row by row: byte 4r + c is s[r][c]
// (section 3.4), so one word holds a row and MixColumns works on all four
// columns at once with no rotations. Round keys 1 to 9 are stored the same
// way (aes_key_expansion). The block and round keys 0 and 10 keep the
// standard order, byte 4c + r: the first and last SubBytes, which move every
// byte anyway, change between the two orders for free.
//
// The state is held in machine words, lane_count of them, each holding
// rows_per_lane rows: on a 64-bit machine two lanes (rows 0 and 1, rows 2
// and 3) and xtime takes two rows at a time; on a 32-bit one, a lane per row.
#include "aes_internal.h"
#include "aes_tables.h"

namespace {

#if UINTPTR_MAX > 0xffffffffu
typedef uint64_t lane;
inline lane load_lane(const uint8_t* p) { return aes_load64(p); }
inline void store_lane(uint8_t* p, lane w) { aes_store64(p, w); }
#else
typedef uint32_t lane;
inline lane load_lane(const uint8_t* p) { return aes_load32(p); }
inline void store_lane(uint8_t* p, lane w) { aes_store32(p, w); }
#endif

constexpr int lane_bytes = int(sizeof(lane));
constexpr int lane_count = aes_block_size / lane_bytes;
constexpr int rows_per_lane = lane_bytes / 4;
constexpr lane repeat(uint8_t b) { return lane(~lane(0) / 0xff * b); }

// Byte orders of a state: by_column, byte 4c + r is s[r][c]; by_row, 4r + c.
enum order { by_column, by_row };

constexpr int at(order o, int r, int c) { return o == by_row ? 4 * r + c : 4 * c + r; }

struct state {
  lane w[lane_count];
};

inline state load_state(const uint8_t* p) {
  state s;
  for (int i = 0; i < lane_count; i++) s.w[i] = load_lane(p + lane_bytes * i);
  return s;
}

inline void store_state(uint8_t* p, const state& s) {
  for (int i = 0; i < lane_count; i++) store_lane(p + lane_bytes * i, s.w[i]);
}

// AddRoundKey, section 5.1.4; state and round key in the same order.
inline void add_round_key(state& s, const uint8_t* rk) {
  for (int i = 0; i < lane_count; i++) s.w[i] ^= load_lane(rk + lane_bytes * i);
}

// xtime of section 4.2.1 on every byte of w at once. For each byte whose top
// bit is set, h - (h >> 7) is 0x7f there, which masks 0x1b in.
inline lane xtime(lane w) {
  lane h = w & repeat(0x80);
  return lane((w & repeat(0x7f)) << 1) ^ ((h - (h >> 7)) & repeat(0x1b));
}

// Lane k of the state after SubBytes and ShiftRows, in order to: byte (r, c)
// is box[s[r][(c + shift) mod 4]] with shift r for the cipher (sections
// 5.1.1, 5.1.2) and 4 - r for the inverse (5.3.1, 5.3.2). in holds the state
// in order from. Byte by byte from memory, as a shift and a mask each would
// cost more than the load.
inline lane sub_shift_lane(const uint8_t* in, order from, order to, const uint8_t* box,
                           bool inverse, int k) {
  lane w = 0;
#pragma GCC unroll 8
  for (int j = 0; j < lane_bytes; j++) {
    int i = lane_bytes * k + j;
    int r = to == by_row ? i / 4 : i % 4, c = to == by_row ? i % 4 : i / 4;
    int shift = inverse ? 4 - r : r;
    w |= lane(box[in[at(from, r, (c + shift) & 3)]]) << (8 * j);
  }
  return w;
}

// The asm keeps the compiler from taking the bytes out of registers after all.
inline void sub_shift(state& s, order from, order to, const uint8_t* box, bool inverse,
                      uint8_t* scratch) {
  store_state(scratch, s);
  __asm__ __volatile__("" : : "r"(scratch) : "memory");
  for (int k = 0; k < lane_count; k++) s.w[k] = sub_shift_lane(scratch, from, to, box, inverse, k);
}

inline void sub_bytes_shift_rows(state& s, order from, order to, uint8_t* scratch) {
  sub_shift(s, from, to, aes_sbox, false, scratch);
}

inline void inv_shift_rows_sub_bytes(state& s, order from, order to, uint8_t* scratch) {
  sub_shift(s, from, to, aes_inv_sbox, true, scratch);
}

// Rows r + 1 of the rows in lane i.
inline lane next_rows(const state& s, int i) {
  lane following = s.w[(i + 1) % lane_count];
  if (rows_per_lane == 1) return following;
  return s.w[i] >> (32 % (8 * lane_bytes)) | following << (8 * lane_bytes - 32);
}

// MixColumns, section 5.1.3, on rows: s'[r] = {02}s[r] ^ {03}s[r+1] ^ s[r+2] ^
// s[r+3] = xtime(s[r] ^ s[r+1]) ^ s[r] ^ t, t being the XOR of all four rows.
inline void mix_columns(state& s) {
  lane next[lane_count];
  for (int i = 0; i < lane_count; i++) next[i] = next_rows(s, i);
  lane t = 0;
  for (int i = 0; i < lane_count; i++) t ^= s.w[i];
  if (rows_per_lane == 2) t ^= t >> (32 % (8 * lane_bytes)) | t << (8 * lane_bytes - 32);
  for (int i = 0; i < lane_count; i++) s.w[i] ^= t ^ xtime(s.w[i] ^ next[i]);
}

// InvMixColumns, section 5.3.3. Its matrix is MixColumns' times
// {05 00 04 00} (rotated per row), so s[r] ^= {04}(s[r] ^ s[r+2]) first:
// rows r and r + 2 lie at the same place in lanes i and i + lane_count / 2.
inline void inv_mix_columns(state& s) {
  for (int i = 0; i < lane_count / 2; i++) {
    lane u = xtime(xtime(s.w[i] ^ s.w[i + lane_count / 2]));
    s.w[i] ^= u;
    s.w[i + lane_count / 2] ^= u;
  }
  mix_columns(s);
}

}  // namespace

// Cipher, section 5.1, figure 5. The scratch block is wiped: with the output
// it would give the last round key, and so the key.
void aes_cipher(aes_context* ctx) {
  const uint8_t* rk = ctx->round_keys;
  uint8_t scratch[aes_block_size];
  state s = load_state(ctx->state);
  add_round_key(s, rk);
  sub_bytes_shift_rows(s, by_column, by_row, scratch);
  for (int round = 1; round < aes128_rounds - 1; round++) {
    mix_columns(s);
    add_round_key(s, rk + aes_block_size * round);
    sub_bytes_shift_rows(s, by_row, by_row, scratch);
  }
  mix_columns(s);
  add_round_key(s, rk + aes_block_size * (aes128_rounds - 1));
  sub_bytes_shift_rows(s, by_row, by_column, scratch);
  add_round_key(s, rk + aes_block_size * aes128_rounds);
  store_state(ctx->state, s);
  aes_wipe(scratch, sizeof scratch);
}

// InvCipher, section 5.3, figure 12.
void aes_inv_cipher(aes_context* ctx) {
  const uint8_t* rk = ctx->round_keys;
  uint8_t scratch[aes_block_size];
  state s = load_state(ctx->state);
  add_round_key(s, rk + aes_block_size * aes128_rounds);
  inv_shift_rows_sub_bytes(s, by_column, by_row, scratch);
  for (int round = aes128_rounds - 1; round > 1; round--) {
    add_round_key(s, rk + aes_block_size * round);
    inv_mix_columns(s);
    inv_shift_rows_sub_bytes(s, by_row, by_row, scratch);
  }
  add_round_key(s, rk + aes_block_size);
  inv_mix_columns(s);
  inv_shift_rows_sub_bytes(s, by_row, by_column, scratch);
  add_round_key(s, rk);
  store_state(ctx->state, s);
  aes_wipe(scratch, sizeof scratch);
}
