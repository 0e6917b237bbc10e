#include <string.h>

#include "b64.h"
#include "b64_tables.h"

char b64_digit(unsigned value) { return b64_alphabet[value & 63]; }

// encode_group writes the four digits of the 24 bits of group, two at a time.
static inline void encode_group(uint32_t group, char* out) {
  memcpy(out, b64_digit_pairs.pairs[group >> 12], 2);
  memcpy(out + 2, b64_digit_pairs.pairs[group & 0xfff], 2);
}

static inline uint32_t load_be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

#if UINTPTR_MAX > 0xffffffffu
static inline uint64_t load_be64(const uint8_t* p) {
  return uint64_t(load_be32(p)) << 32 | load_be32(p + 4);
}
#endif

void b64_encoder_init(b64_encoder* state) {
  state->phase = b64_encode_phase_a;
  state->pending = 0;
}

size_t b64_encode_chunk(const void* input, size_t length, char* output, b64_encoder* state) {
  const uint8_t* in = static_cast<const uint8_t*>(input);
  const uint8_t* end = in + length;
  char* out = output;
  int32_t phase = state->phase;
  unsigned pending = state->pending;

  // Finish a group the previous chunk left open, so the loop below starts on
  // a group boundary and can take whole groups.
  while (phase != b64_encode_phase_a && in != end) {
    unsigned b = *in++;
    if (phase == b64_encode_phase_b) {
      *out++ = b64_digit(pending | (b >> 4));
      pending = (b & 15) << 2;
      phase = b64_encode_phase_c;
    } else {
      *out++ = b64_digit(pending | (b >> 6));
      *out++ = b64_digit(b);
      pending = b & 63;
      phase = b64_encode_phase_a;
    }
  }

  // Whole groups from words read big-endian, whose top bits are the groups:
  // on a 64-bit machine two groups from an 8-byte word while it lies inside
  // the input, else one from a 4-byte word. A counted loop, as the byte
  // swap of the loads needs nothing else.
#if UINTPTR_MAX > 0xffffffffu
  size_t left = size_t(end - in);
  for (size_t pairs = left >= 8 ? (left - 2) / 6 : 0; pairs > 0; pairs--, in += 6, out += 8) {
    uint64_t word = load_be64(in);
    encode_group(uint32_t(word >> 40), out);
    encode_group(uint32_t(word >> 16) & 0xffffff, out + 4);
  }
#endif
  for (; end - in >= 4; in += 3, out += 4) encode_group(load_be32(in) >> 8, out);
  if (end - in >= 3) {
    encode_group(uint32_t(in[0]) << 16 | uint32_t(in[1]) << 8 | in[2], out);
    in += 3;
    out += 4;
  }
  if (in != input && phase == b64_encode_phase_a) pending = in[-1] & 63u;

  if (in != end) {
    unsigned b = *in++;
    *out++ = b64_digit(b >> 2);
    pending = (b & 3) << 4;
    phase = b64_encode_phase_b;
    if (in != end) {
      b = *in++;
      *out++ = b64_digit(pending | (b >> 4));
      pending = (b & 15) << 2;
      phase = b64_encode_phase_c;
    }
  }

  state->phase = phase;
  state->pending = uint8_t(pending);
  return size_t(out - output);
}

size_t b64_encode_finish(char* output, const b64_encoder* state) {
  switch (state->phase) {
    case b64_encode_phase_b:
      output[0] = b64_digit(state->pending);
      output[1] = '=';
      output[2] = '=';
      return 3;
    case b64_encode_phase_c:
      output[0] = b64_digit(state->pending);
      output[1] = '=';
      return 2;
    default:
      return 0;
  }
}
