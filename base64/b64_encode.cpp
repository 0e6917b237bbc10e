#include <string.h>

#include "b64.h"
#include "b64_tables.h"

char b64_digit(unsigned value) { return b64_alphabet[value & 63]; }

// encode_group writes the four digits of the 24 bits of group, two at a time.
static inline void encode_group(uint32_t group, char* out) {
  memcpy(out, b64_digit_pairs.pairs[group >> 12], 2);
  memcpy(out + 2, b64_digit_pairs.pairs[group & 0xfff], 2);
}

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

  // While a fourth byte follows the group, the four are read as one
  // big-endian word, a load and a byte swap; the group is its top 24 bits.
  for (; end - in >= 4; in += 3, out += 4) {
    uint32_t word = uint32_t(in[0]) << 24 | uint32_t(in[1]) << 16 | uint32_t(in[2]) << 8 | in[3];
    encode_group(word >> 8, out);
  }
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
