// Steps shared by the block cipher and the chaining modes.
//
// Four bytes are loaded as a word little-endian on every machine: byte j of
// them in bits 8j to 8j + 7, so that a row or column of a block (FIPS-197
// section 3.4) means the same word everywhere.
#ifndef VORLA_AES_AES_INTERNAL_H
#define VORLA_AES_AES_INTERNAL_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#if defined(_MSC_VER)
#include <intrin.h>
#endif

#include "aes.h"
#include "common/machine.h"

// AES_INLINE marks the small steps of the rounds: inlined at every
// optimisation level, so that their constant arguments fold away at -O2 as
// at -O3 rather than at the optimiser's whim.
#if defined(_MSC_VER)
#define AES_INLINE __forceinline
#else
#define AES_INLINE inline __attribute__((always_inline))
#endif

#if defined(_MSC_VER)
#define AES_NOINLINE __declspec(noinline)
#else
#define AES_NOINLINE __attribute__((noinline))
#endif

// AES_UNROLL before a loop of a fixed, small count unrolls it completely at
// every optimisation level: byte positions then become constants.
#if defined(__GNUC__)
#define AES_UNROLL _Pragma("GCC unroll 16")
#else
#define AES_UNROLL
#endif

// On a little-endian machine a column is the four bytes as they lie, so one
// unaligned word access does; elsewhere the bytes are assembled one by one.
static AES_INLINE uint32_t aes_load32(const uint8_t* p) {
#if VORLA_LITTLE_ENDIAN
  uint32_t w;
  memcpy(&w, p, sizeof w);
  return w;
#else
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
#endif
}

static AES_INLINE void aes_store32(uint8_t* p, uint32_t w) {
#if VORLA_LITTLE_ENDIAN
  memcpy(p, &w, sizeof w);
#else
  p[0] = uint8_t(w);
  p[1] = uint8_t(w >> 8);
  p[2] = uint8_t(w >> 16);
  p[3] = uint8_t(w >> 24);
#endif
}

static AES_INLINE uint64_t aes_load64(const uint8_t* p) {
#if VORLA_LITTLE_ENDIAN
  uint64_t w;
  memcpy(&w, p, sizeof w);
  return w;
#else
  return uint64_t(aes_load32(p)) | uint64_t(aes_load32(p + 4)) << 32;
#endif
}

static AES_INLINE void aes_store64(uint8_t* p, uint64_t w) {
#if VORLA_LITTLE_ENDIAN
  memcpy(p, &w, sizeof w);
#else
  aes_store32(p, uint32_t(w));
  aes_store32(p + 4, uint32_t(w >> 32));
#endif
}

// aes_in_memory makes the compiler finish every store to p before it goes on
// and load anew afterwards, instead of keeping the values in registers.
static AES_INLINE void aes_in_memory(const uint8_t* p) {
#if defined(_MSC_VER)
  (void)p;
  _ReadWriteBarrier();
#else
  __asm__ __volatile__("" : : "r"(p) : "memory");
#endif
}

// key_expansion fills ctx->round_keys from ctx->key (FIPS-197 section 5.2).
void aes_key_expansion(aes_context* ctx);

// cipher and inv_cipher transform the block at ctx->state in place under
// ctx->round_keys (FIPS-197 sections 5.1 and 5.3).
void aes_cipher(aes_context* ctx);
void aes_inv_cipher(aes_context* ctx);

// cipher_expanding is key_expansion and then cipher, in one pass.
void aes_cipher_expanding(aes_context* ctx);

// inv_cipher_pair is inv_cipher on the two blocks from ctx->state on.
void aes_inv_cipher_pair(aes_context* ctx);

// xor_block sets dst[i] ^= src[i] for one block.
void aes_xor_block(uint8_t* dst, const uint8_t* src);

#endif
