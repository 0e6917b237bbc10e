#include <string.h>

#include "b64.h"
#include "b64_tables.h"

// Codes below "+" wrap around to large indices, so one comparison covers both
// ends of the table; bytes of 128 and above fall outside it too.
static inline int value_of(char c) {
  unsigned index = unsigned(static_cast<unsigned char>(c)) - b64_decode_table_first;
  return index < sizeof b64_decode_table ? b64_decode_table[index] : -1;
}

int b64_value(char c) { return value_of(c); }

// A machine word of input at a time, for skipping runs of characters outside
// the alphabet.
typedef uintptr_t word;
constexpr word ones = ~word(0) / 0xff;  // 0x01 in every byte
constexpr word highs = ones * 0x80;

// in_range has the top bit of each byte set whose value, below 0x80, lies in
// [lo, hi], and maybe other bits: adding 0x80 - lo sets it from lo on, adding
// 0x7f - hi from past hi on, so the two differ there only, and no byte
// carries into the next.
static inline word in_range(word low7, unsigned lo, unsigned hi) {
  return (low7 + ones * (0x80 - lo)) ^ (low7 + ones * (0x7f - hi));
}

// may_have_digit is nonzero when a byte of w may be in the alphabet (RFC 4648
// section 4): setting bit 5 folds A-Z onto a-z, and "+" to "9" is one range
// that holds "+", "/" and the digits, and only "," "-" "." besides, which
// the caller then skips one at a time. Bytes of 0x80 and above never are.
static inline word may_have_digit(word w) {
  word low7 = w & ~highs;
  word digits = in_range(low7 | ones * 0x20, 'a', 'z') | in_range(low7, '+', '9');
  return digits & ~w & highs;
}

// skip_non_digits returns the first character from in on that is in the
// alphabet, or end: a word at a time while no digit is in it, so a long run
// of junk costs a few instructions a byte, each read once.
static inline const char* skip_non_digits(const char* in, const char* end) {
  // Two words a turn, so the loop's own cost is shared by 8 or 16 bytes.
  while (size_t(end - in) >= 2 * sizeof(word)) {
    word w0, w1;
    memcpy(&w0, in, sizeof w0);
    memcpy(&w1, in + sizeof w0, sizeof w1);
    if ((may_have_digit(w0) | may_have_digit(w1)) != 0) break;
    in += 2 * sizeof(word);
  }
  while (in != end && value_of(*in) < 0) in++;
  return in;
}

// group_of is the OR of the parts of the first count (3 or 4) characters at in.
static inline uint32_t group_of(const char* in, int count) {
  const uint8_t* c = reinterpret_cast<const uint8_t*>(in);
  const auto& part = b64_group_parts.part;
  uint32_t group = part[0][c[0]] | part[1][c[1]] | part[2][c[2]];
  return count == 4 ? group | part[3][c[3]] : group;
}

void b64_decoder_init(b64_decoder* state) {
  state->phase = b64_decode_phase_a;
  state->pending = 0;
}

size_t b64_decode_chunk(const char* input, size_t length, uint8_t* output, b64_decoder* state) {
  int32_t phase = state->phase;
  // Invariant: pending is the byte at output[n]; it is stored there after each
  // step so the caller finds the partial byte in place.
  unsigned pending = state->pending;
  size_t n = 0;
  output[0] = uint8_t(pending);

  const char* in = input;
  const char* end = input + length;
  while (in != end) {
    // Four alphabet characters at a group boundary, the common case, make
    // three bytes at once, and three before an "=" or the end two; anything
    // else goes a character at a time from where the group began.
    if (phase == b64_decode_phase_a) {
      for (; end - in >= 4; in += 4, n += 3) {
        uint32_t group = group_of(in, 4);
        if (group & b64_group_invalid) break;
        // The fourth byte written is zero, the pending byte of phase A.
        memcpy(output + n, &group, sizeof group);
      }
      if (end - in >= 3) {
        uint32_t group = group_of(in, 3);
        if ((group & b64_group_invalid) == 0) {
          // Two whole bytes and the pending one: output has room for no more.
          memcpy(output + n, &group, 3);
          in += 3;
          n += 2;
          pending = output[n];
          phase = b64_decode_phase_d;
        }
      }
      if (in == end) break;
    }
    int v = value_of(*in++);
    if (v < 0) {
      // A run of junk, not a lone "=" or line break, is skipped in words.
      if (in != end && value_of(*in) < 0) in = skip_non_digits(in + 1, end);
      continue;
    }
    unsigned u = unsigned(v);
    switch (phase) {
      case b64_decode_phase_a:
        pending = (u << 2) & 0xff;
        phase = b64_decode_phase_b;
        break;
      case b64_decode_phase_b:
        output[n++] = uint8_t(pending | (u >> 4));
        pending = (u & 15) << 4;
        phase = b64_decode_phase_c;
        break;
      case b64_decode_phase_c:
        output[n++] = uint8_t(pending | (u >> 2));
        pending = (u & 3) << 6;
        phase = b64_decode_phase_d;
        break;
      default:
        output[n++] = uint8_t(pending | u);
        pending = 0;
        phase = b64_decode_phase_a;
        // A whole group ends here; nothing is partial, so nothing to store.
        continue;
    }
    output[n] = uint8_t(pending);
  }

  state->phase = phase;
  state->pending = uint8_t(pending);
  return n;
}
