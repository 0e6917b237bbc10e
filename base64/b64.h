// Base64 stream coder: RFC 4648 section 4 alphabet with "=" padding, no line breaks.
//
// Both directions are incremental. Input may arrive in pieces of any size; the
// state record carries the one fragment that straddles two pieces, so the
// result never depends on where the input was split.
#ifndef VORLA_BASE64_B64_H
#define VORLA_BASE64_B64_H

#include <stddef.h>
#include <stdint.h>

// B64_ALPHABET is the alphabet of RFC 4648 section 4, digit 0 first; "=" pads.
#define B64_ALPHABET "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"

// Phases of b64_encoder: how many bytes of the current 3-byte group are consumed.
enum : int32_t { b64_encode_phase_a = 0, b64_encode_phase_b = 1, b64_encode_phase_c = 2 };

// Phases of b64_decoder: the position within the current 4-character group.
enum : int32_t {
  b64_decode_phase_a = 0,
  b64_decode_phase_b = 1,
  b64_decode_phase_c = 2,
  b64_decode_phase_d = 3
};

#pragma pack(push, 1)
// b64_encoder holds what must survive between chunks: the phase and the bits
// taken from the last byte, already shifted into place within the next digit.
struct b64_encoder {
  int32_t phase;
  uint8_t pending;
};

// b64_decoder holds the phase and the partly assembled output byte.
struct b64_decoder {
  int32_t phase;
  uint8_t pending;
};
#pragma pack(pop)

// b64_encoder_init starts a new encoding: phase A, nothing pending.
void b64_encoder_init(b64_encoder* state);

// b64_encode_chunk encodes length bytes of input and returns the number of
// characters written to output, which needs room for (length + 2) / 3 * 4 of
// them. It writes no terminator.
size_t b64_encode_chunk(const void* input, size_t length, char* output, b64_encoder* state);

// b64_encode_finish writes the last digit and the padding the phase calls
// for, and returns their number: 0, 2 or 3. It writes no terminator and
// leaves the state unchanged.
size_t b64_encode_finish(char* output, const b64_encoder* state);

// b64_decoder_init starts a new decoding: phase A, nothing pending.
void b64_decoder_init(b64_decoder* state);

// b64_decode_chunk consumes exactly length characters and returns the number
// of whole bytes written to output.
//
// Tolerance: every character outside the alphabet is skipped, "=" and zero
// bytes included, wherever it stands; only length ends the input, and a group
// left incomplete at the end is not an error.
//
// The stored pending byte is written to output[0] on entry, and the partly
// assembled byte to output[n] after the n whole bytes, so output needs room
// for n + 1 bytes. n is at most (3 * length) / 4 + 1 (a piece may complete a
// group begun earlier), so (3 * length) / 4 + 2 bytes always suffice. To go
// on with a later piece, pass output + n: the pending byte is completed in
// place.
size_t b64_decode_chunk(const char* input, size_t length, uint8_t* output, b64_decoder* state);

// b64_decode_chunk for callers that hold the decoded bytes as char.
inline size_t b64_decode_chunk(const char* input, size_t length, char* output, b64_decoder* state) {
  return b64_decode_chunk(input, length, reinterpret_cast<uint8_t*>(output), state);
}

// b64_value is the alphabet position (0 to 63) of character c, -2 for "=",
// and -1 for every other character. Every negative value means "skip".
int b64_value(char c);

// b64_digit is the alphabet character for the low six bits of value.
char b64_digit(unsigned value);

#endif
