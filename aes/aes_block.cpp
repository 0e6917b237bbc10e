// The round functions of FIPS-197 section 5 on four column words.
#include "aes_internal.h"
#include "aes_tables.h"

// Whole-state steps work on the four columns at once; the names follow the
// standard's steps, with SubBytes and ShiftRows fused since both only move
// and substitute bytes.
namespace {

struct columns {
  uint32_t c0, c1, c2, c3;
};

inline uint32_t rotr(uint32_t w, int bits) { return w >> bits | w << (32 - bits); }

// xtime of section 4.2.1 on the four bytes of w at once. For each byte whose
// top bit is set, h - (h >> 7) is 0x7f there, which masks 0x1b in.
inline uint32_t xtime4(uint32_t w) {
  uint32_t h = w & 0x80808080u;
  return ((w & 0x7f7f7f7fu) << 1) ^ ((h - (h >> 7)) & 0x1b1b1b1bu);
}

inline columns load_state(const uint8_t* p) {
  return {aes_load32(p), aes_load32(p + 4), aes_load32(p + 8), aes_load32(p + 12)};
}

inline void store_state(uint8_t* p, const columns& s) {
  aes_store32(p, s.c0);
  aes_store32(p + 4, s.c1);
  aes_store32(p + 8, s.c2);
  aes_store32(p + 12, s.c3);
}

// AddRoundKey, section 5.1.4.
inline void add_round_key(columns& s, const uint8_t* rk) {
  s.c0 ^= aes_load32(rk);
  s.c1 ^= aes_load32(rk + 4);
  s.c2 ^= aes_load32(rk + 8);
  s.c3 ^= aes_load32(rk + 12);
}

// Row r of new column c is row r of old column c + shift * r (mod 4) through
// the table: SubBytes and ShiftRows (shift 1), InvSubBytes and InvShiftRows
// (shift 3, a rotation right).
inline uint32_t sub_shift_column(const uint8_t* box, uint32_t a, uint32_t b, uint32_t c,
                                 uint32_t d) {
  return uint32_t(box[a & 0xff]) | uint32_t(box[(b >> 8) & 0xff]) << 8 |
         uint32_t(box[(c >> 16) & 0xff]) << 16 | uint32_t(box[d >> 24]) << 24;
}

// SubBytes then ShiftRows, sections 5.1.1 and 5.1.2.
inline void sub_bytes_shift_rows(columns& s) {
  columns t = s;
  s.c0 = sub_shift_column(aes_sbox, t.c0, t.c1, t.c2, t.c3);
  s.c1 = sub_shift_column(aes_sbox, t.c1, t.c2, t.c3, t.c0);
  s.c2 = sub_shift_column(aes_sbox, t.c2, t.c3, t.c0, t.c1);
  s.c3 = sub_shift_column(aes_sbox, t.c3, t.c0, t.c1, t.c2);
}

// InvShiftRows then InvSubBytes, sections 5.3.1 and 5.3.2 (they commute).
inline void inv_shift_rows_sub_bytes(columns& s) {
  columns t = s;
  s.c0 = sub_shift_column(aes_inv_sbox, t.c0, t.c3, t.c2, t.c1);
  s.c1 = sub_shift_column(aes_inv_sbox, t.c1, t.c0, t.c3, t.c2);
  s.c2 = sub_shift_column(aes_inv_sbox, t.c2, t.c1, t.c0, t.c3);
  s.c3 = sub_shift_column(aes_inv_sbox, t.c3, t.c2, t.c1, t.c0);
}

// MixColumns, section 5.1.3, as a_j ^= t ^ xtime(a_j ^ a_j+1) with t the XOR
// of the column: byte j of rotr(w, 8) is a_j+1.
inline uint32_t mix_column(uint32_t w) {
  uint32_t x = w ^ rotr(w, 8);
  return w ^ x ^ rotr(x, 16) ^ xtime4(x);
}

inline void mix_columns(columns& s) {
  s.c0 = mix_column(s.c0);
  s.c1 = mix_column(s.c1);
  s.c2 = mix_column(s.c2);
  s.c3 = mix_column(s.c3);
}

// InvMixColumns, section 5.3.3. Its matrix is MixColumns' times
// {05 00 04 00} (rotated per row), so a_j ^= 4 * (a_j ^ a_j+2) first.
inline uint32_t inv_mix_column(uint32_t w) {
  uint32_t x = w ^ rotr(w, 16);
  return mix_column(w ^ xtime4(xtime4(x)));
}

inline void inv_mix_columns(columns& s) {
  s.c0 = inv_mix_column(s.c0);
  s.c1 = inv_mix_column(s.c1);
  s.c2 = inv_mix_column(s.c2);
  s.c3 = inv_mix_column(s.c3);
}

}  // namespace

// Cipher, section 5.1, figure 5.
void aes_cipher(aes_context* ctx) {
  const uint8_t* rk = ctx->round_keys;
  columns s = load_state(ctx->state);
  add_round_key(s, rk);
  for (int round = 1; round < aes128_rounds; round++) {
    sub_bytes_shift_rows(s);
    mix_columns(s);
    add_round_key(s, rk + aes_block_size * round);
  }
  sub_bytes_shift_rows(s);
  add_round_key(s, rk + aes_block_size * aes128_rounds);
  store_state(ctx->state, s);
}

// InvCipher, section 5.3, figure 12.
void aes_inv_cipher(aes_context* ctx) {
  const uint8_t* rk = ctx->round_keys;
  columns s = load_state(ctx->state);
  add_round_key(s, rk + aes_block_size * aes128_rounds);
  for (int round = aes128_rounds - 1; round > 0; round--) {
    inv_shift_rows_sub_bytes(s);
    add_round_key(s, rk + aes_block_size * round);
    inv_mix_columns(s);
  }
  inv_shift_rows_sub_bytes(s);
  add_round_key(s, rk);
  store_state(ctx->state, s);
}
