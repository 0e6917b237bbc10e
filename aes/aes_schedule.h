// Steps of the key schedule, FIPS-197 section 5.2, for Nk = 4: shared by the
// key expansion and by the cipher that expands the key as it goes.
//
// Round keys 0 and 10 are stored in the standard order, byte 4c + r; 1 to 9
// row by row, byte 4r + c, as the rounds use them.
//
// Word 4k + 4 is word 4k XOR SubWord(RotWord(word 4k + 3)) XOR Rcon, and each
// later word of the round key adds the one before. On rows: row r of the new
// key is aes_prefix_xor of row r of the old one with g_r XORed into column 0,
// g_r = S(s[r + 1][3]), plus Rcon in row 0. Each key is read back from
// memory, where s[r + 1][3] is a byte load.
#ifndef VORLA_AES_AES_SCHEDULE_H
#define VORLA_AES_AES_SCHEDULE_H

#include "aes_internal.h"
#include "aes_tables.h"

// Byte c of each row of the result is bytes 0 to c of that row of x XORed:
// how column c of a round key follows from columns 0 to c of the one before.
static AES_INLINE aes_lane aes_prefix_xor(aes_lane x) {
  constexpr aes_lane each_row = ~aes_lane(0) / 0xffffffffu;  // 1 in bit 0 of every row
  constexpr aes_lane low_byte = each_row * 0xff, low_pair = each_row * 0xffff;
  x ^= (x << 8) & ~low_byte;
  return x ^ ((x << 16) & ~low_pair);
}

// aes_transpose copies the block at in to out with rows and columns swapped.
static AES_INLINE void aes_transpose(uint8_t* out, const uint8_t* in) {
  uint32_t w0 = aes_load32(in), w1 = aes_load32(in + 4);
  uint32_t w2 = aes_load32(in + 8), w3 = aes_load32(in + 12);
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
  aes_store32(out, w0);
  aes_store32(out + 4, w1);
  aes_store32(out + 8, w2);
  aes_store32(out + 12, w3);
}

// aes_next_key writes round key round, by rows, from the one before at prev.
static AES_INLINE void aes_next_key(uint8_t* next, const uint8_t* prev, int round) {
  // g[r] = S(s[r + 1][3]), byte 4(r + 1) + 3 of the previous key.
  const uint8_t g[4] = {uint8_t(aes_sbox[prev[7]] ^ aes_rcon[round]), aes_sbox[prev[11]],
                        aes_sbox[prev[15]], aes_sbox[prev[3]]};
  AES_UNROLL
  for (int i = 0; i < aes_lane_count; i++) {
    aes_lane w = aes_load_lane(prev + aes_lane_bytes * i);
    AES_UNROLL
    for (int j = 0; j < aes_rows_per_lane; j++)
      w ^= aes_lane(g[aes_rows_per_lane * i + j]) << (32 * j);
    aes_store_lane(next + aes_lane_bytes * i, aes_prefix_xor(w));
  }
  aes_in_memory(next);
}

#endif
