// The state between the rounds, held in registers by rows: row r of the
// block, s[r][0..3], with column c in bits 8c to 8c + 7 of its 32 bits. In
// that layout ShiftRows rotates a row and MixColumns combines whole rows,
// four columns at once.
//
// Three forms, chosen by the machine: the four rows in the lanes of one SSE2
// register; two rows a 64-bit word; one row a 32-bit word. Each gives the
// same operations: load and store of a block by rows, XOR, xtime of every
// byte, the rows shifted up (row r + k in place of row r), and aes_bytes,
// the state's bytes one at a time for SubBytes.
#ifndef VORLA_AES_AES_STATE_H
#define VORLA_AES_AES_STATE_H

#include "aes_internal.h"

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define VORLA_AES_SSE2 1
#include <emmintrin.h>
#else
#define VORLA_AES_SSE2 0
#endif

// aes_words is four rows (or four columns) as plain words, as SubBytes
// gathers them byte by byte and the key schedule makes them.
struct aes_words {
  uint32_t w[4];
};

static AES_INLINE aes_words aes_load_words(const uint8_t* p) {
  return aes_words{{aes_load32(p), aes_load32(p + 4), aes_load32(p + 8), aes_load32(p + 12)}};
}

static AES_INLINE void aes_store_words(uint8_t* p, aes_words x) {
  AES_UNROLL
  for (int i = 0; i < 4; i++) aes_store32(p + 4 * i, x.w[i]);
}

#if VORLA_AES_SSE2

typedef __m128i aes_state;

static AES_INLINE aes_state aes_state_load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
static AES_INLINE void aes_state_store(uint8_t* p, aes_state s) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), s);
}
static AES_INLINE aes_state aes_state_xor(aes_state a, aes_state b) { return _mm_xor_si128(a, b); }

static AES_INLINE aes_state aes_state_from(aes_words x) {
#if UINTPTR_MAX > 0xffffffffu
  // Two 64-bit moves where four 32-bit ones would take two more unpacks.
  return _mm_set_epi64x(int64_t(uint64_t(x.w[3]) << 32 | x.w[2]), int64_t(uint64_t(x.w[1]) << 32 | x.w[0]));
#else
  return _mm_setr_epi32(int(x.w[0]), int(x.w[1]), int(x.w[2]), int(x.w[3]));
#endif
}

// xtime of FIPS-197 section 4.2.1 on all sixteen bytes: each byte doubled,
// and 0x1b where its top bit was set (a signed byte below zero).
static AES_INLINE aes_state aes_state_xtime(aes_state s) {
  const __m128i top = _mm_cmpgt_epi8(_mm_setzero_si128(), s);
  return _mm_xor_si128(_mm_add_epi8(s, s), _mm_and_si128(top, _mm_set1_epi8(0x1b)));
}

template <int k>
static AES_INLINE aes_state aes_rows_after(aes_state s) {
  return _mm_shuffle_epi32(s, _MM_SHUFFLE((3 + k) & 3, (2 + k) & 3, (1 + k) & 3, k & 3));
}

#elif UINTPTR_MAX > 0xffffffffu

// Rows 0 and 1 in half[0], rows 2 and 3 in half[1], the lower row in the
// lower 32 bits.
struct aes_state {
  uint64_t half[2];
};

static AES_INLINE aes_state aes_state_load(const uint8_t* p) {
  return aes_state{{aes_load64(p), aes_load64(p + 8)}};
}
static AES_INLINE void aes_state_store(uint8_t* p, aes_state s) {
  aes_store64(p, s.half[0]);
  aes_store64(p + 8, s.half[1]);
}
static AES_INLINE aes_state aes_state_xor(aes_state a, aes_state b) {
  return aes_state{{a.half[0] ^ b.half[0], a.half[1] ^ b.half[1]}};
}
static AES_INLINE aes_state aes_state_from(aes_words x) {
  return aes_state{{uint64_t(x.w[1]) << 32 | x.w[0], uint64_t(x.w[3]) << 32 | x.w[2]}};
}

// xtime on eight bytes at once: the top bits, moved to bit 0 of their bytes,
// times 0x1b put 0x1b exactly where one was set (no product reaches the
// next byte).
static AES_INLINE aes_state aes_state_xtime(aes_state s) {
  AES_UNROLL
  for (int h = 0; h < 2; h++) {
    const uint64_t top = (s.half[h] >> 7) & 0x0101010101010101u;
    s.half[h] = ((s.half[h] & 0x7f7f7f7f7f7f7f7fu) << 1) ^ top * 0x1b;
  }
  return s;
}

template <int k>
static AES_INLINE aes_state aes_rows_after(aes_state s) {
  const uint64_t a = s.half[(k / 2) & 1], b = s.half[(k / 2 + 1) & 1];
  if (k % 2 == 0) return aes_state{{a, b}};
  return aes_state{{a >> 32 | b << 32, b >> 32 | a << 32}};
}

#else

// The rows as plain words.
typedef aes_words aes_state;

static AES_INLINE aes_state aes_state_load(const uint8_t* p) { return aes_load_words(p); }
static AES_INLINE void aes_state_store(uint8_t* p, aes_state s) { aes_store_words(p, s); }
static AES_INLINE aes_state aes_state_xor(aes_state a, aes_state b) {
  AES_UNROLL
  for (int r = 0; r < 4; r++) a.w[r] ^= b.w[r];
  return a;
}
static AES_INLINE aes_state aes_state_from(aes_words x) { return x; }

// xtime on four bytes at once, as on eight above.
static AES_INLINE aes_state aes_state_xtime(aes_state s) {
  AES_UNROLL
  for (int r = 0; r < 4; r++) s.w[r] = ((s.w[r] & 0x7f7f7f7fu) << 1) ^ ((s.w[r] >> 7) & 0x01010101u) * 0x1b;
  return s;
}

template <int k>
static AES_INLINE aes_state aes_rows_after(aes_state s) {
  return aes_state{{s.w[k & 3], s.w[(1 + k) & 3], s.w[(2 + k) & 3], s.w[(3 + k) & 3]}};
}

#endif

// aes_bytes holds the state for SubBytes to read byte by byte: byte 4i + j
// (aes_byte) is bits 8j to 8j + 7 of word i. From general registers a byte is
// a shift and a move: a 64-bit machine moves an SSE2 state there first. A
// 32-bit one has too few registers beside SSE2, and there the state is
// stored to scratch in one piece and read back a byte at a time, each byte
// forwarded from that one store.
#if VORLA_AES_SSE2 && UINTPTR_MAX <= 0xffffffffu
constexpr bool aes_bytes_stored = true;

struct aes_bytes {
  const uint8_t* p;
};

static AES_INLINE aes_bytes aes_bytes_of(aes_state s, uint8_t* scratch) {
  aes_state_store(scratch, s);
  aes_in_memory(scratch);
  return aes_bytes{scratch};
}

static AES_INLINE uint32_t aes_byte(const aes_bytes& b, int i) { return b.p[i]; }
#elif UINTPTR_MAX > 0xffffffffu
constexpr bool aes_bytes_stored = false;

struct aes_bytes {
  uint64_t half[2];
};

static AES_INLINE aes_bytes aes_bytes_of(aes_state s, uint8_t* scratch) {
  (void)scratch;
#if VORLA_AES_SSE2
  return aes_bytes{{uint64_t(_mm_cvtsi128_si64(s)), uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(s, s)))}};
#else
  return aes_bytes{{s.half[0], s.half[1]}};
#endif
}

static AES_INLINE uint32_t aes_byte(const aes_bytes& b, int i) {
  return uint32_t(b.half[i / 8] >> (8 * (i % 8))) & 0xff;
}
#else
constexpr bool aes_bytes_stored = false;

typedef aes_state aes_bytes;

static AES_INLINE aes_bytes aes_bytes_of(aes_state s, uint8_t* scratch) {
  (void)scratch;
  return s;
}

static AES_INLINE uint32_t aes_byte(const aes_bytes& b, int i) { return (b.w[i / 4] >> (8 * (i % 4))) & 0xff; }
#endif

// aes_room_for_two: whether the registers hold two things at once, two
// blocks' states or a state and the key schedule. Without, the second only
// spills to the stack: a 32-bit machine without SSE2 does one after the
// other (measured 0.93 times the time of both at once).
constexpr bool aes_room_for_two = VORLA_AES_SSE2 || UINTPTR_MAX > 0xffffffffu;

// MixColumns, section 5.1.3, on rows: s'[r] = {02}s[r] ^ {03}s[r+1] ^
// s[r+2] ^ s[r+3] = xtime(s[r] ^ s[r+1]) ^ s[r] ^ t, t the XOR of all four
// rows.
static AES_INLINE aes_state aes_mix_columns(aes_state s) {
  aes_state half = aes_state_xor(s, aes_rows_after<2>(s));
  aes_state t = aes_state_xor(half, aes_rows_after<1>(half));
  return aes_state_xor(aes_state_xor(s, t), aes_state_xtime(aes_state_xor(s, aes_rows_after<1>(s))));
}

// The first part of InvMixColumns (section 5.3.3): its matrix is
// MixColumns' times {05 00 04 00} (rotated per row), so s[r] ^= {04}(s[r] ^
// s[r+2]) comes before aes_mix_columns.
static AES_INLINE aes_state aes_inv_mix_first(aes_state s) {
  return aes_state_xor(s, aes_state_xtime(aes_state_xtime(aes_state_xor(s, aes_rows_after<2>(s)))));
}

#endif
