// Steps of the key schedule, FIPS-197 section 5.2, for Nk = 4: shared by the
// key expansion and by the cipher that expands the key as it goes.
//
// Round keys 0 and 10 are stored in the standard order, byte 4c + r; 1 to 9
// row by row, byte 4r + c, as the rounds use them.
//
// The key being made is held in registers as four row words (aes_words,
// column c in bits 8c to 8c + 7). Word 4k + 4 is word 4k XOR
// SubWord(RotWord(word 4k + 3)) XOR Rcon, and each later word of the round
// key adds the one before. On rows: row r of the new key is aes_prefix_xor of
// row r of the old one with g_r XORed into column 0, g_r = S(s[r + 1][3]),
// plus Rcon in row 0. A round of it is a shift, a lookup and four steps of
// shift and XOR long, shorter than a round of the cipher, so it runs ahead of
// the rounds it feeds.
#ifndef VORLA_AES_AES_SCHEDULE_H
#define VORLA_AES_AES_SCHEDULE_H

#include "aes_internal.h"
#include "aes_state.h"
#include "aes_tables.h"

// Byte c of the result is bytes 0 to c of x XORed: how column c of a round
// key follows from columns 0 to c of the one before, in one row.
static AES_INLINE uint32_t aes_prefix_xor(uint32_t x) {
  x ^= x << 8;
  return x ^ (x << 16);
}

// aes_transpose swaps rows and columns: four columns become four rows, and
// back.
static AES_INLINE aes_words aes_transpose(aes_words x) {
  uint32_t w0 = x.w[0], w1 = x.w[1], w2 = x.w[2], w3 = x.w[3];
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
  return aes_words{{w0, w1, w2, w3}};
}

// aes_next_key is round key round, by rows, from the one before, by rows.
static AES_INLINE aes_words aes_next_key(aes_words prev, int round) {
  aes_words next;
  AES_UNROLL
  for (int r = 0; r < 4; r++) {
    uint32_t g = aes_sbox[prev.w[(r + 1) & 3] >> 24];
    if (r == 0) g ^= aes_rcon[round];
    next.w[r] = aes_prefix_xor(prev.w[r] ^ g);
  }
  return next;
}

// aes_key_schedule calls step(round, key) for round keys 1 to 10 in turn,
// key 1 to 9 by rows and key 10 by columns, the form in which each is
// stored: the cipher that expands the key as it goes puts a round of its own
// into step.
template <typename step_fn>
static AES_INLINE void aes_key_schedule(const uint8_t* key, step_fn step) {
  aes_words k = aes_transpose(aes_load_words(key));
  AES_UNROLL
  for (int round = 1; round < aes128_rounds; round++) {
    k = aes_next_key(k, round);
    step(round, k);
  }
  step(aes128_rounds, aes_transpose(aes_next_key(k, aes128_rounds)));
}

#endif
