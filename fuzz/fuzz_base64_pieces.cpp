// The Base64 decoder fed one input in arbitrary pieces gives the bytes and
// state of one piece, and writes only where b64.h allows: n + 1 bytes for a
// call that returns n, n never above (3 * length) / 4 + 1. The encoder fed
// the same pieces as bytes gives the characters of one piece, within the
// (length + 2) / 3 * 4 of each call and the 3 of finishing, and they decode
// back to the input. Every output buffer here is a heap block of exactly the
// allowed size, so ASan sees a write past it.
//
// Input layout: byte 0 gives the number of cuts (0 to 7), the next bytes one
// piece length each (0 to 255); the rest is the text, the last piece taking
// what remains.
#include <string>
#include <vector>

#include "base64/b64.h"
#include "fuzz_check.h"

namespace {

// Whole bytes after c alphabet characters: six bits each.
size_t bytes_after(size_t c) { return c * 6 / 8; }

size_t digits_in(const char* p, size_t n) {
  size_t c = 0;
  for (size_t i = 0; i < n; i++) c += fuzz_is_digit(p[i]) ? 1 : 0;
  return c;
}

uint8_t* exact_block(size_t n) { return static_cast<uint8_t*>(malloc(n)); }

std::string encode_pieces(const uint8_t* bytes, size_t length, const std::vector<size_t>& pieces) {
  std::string text;
  b64_encoder state;
  b64_encoder_init(&state);
  size_t at = 0;
  for (size_t k = 0; k <= pieces.size(); k++) {
    size_t piece = k < pieces.size() ? pieces[k] : length - at;
    if (piece > length - at) piece = length - at;
    const size_t room = (piece + 2) / 3 * 4;
    char* out = reinterpret_cast<char*>(exact_block(room));
    size_t n = b64_encode_chunk(bytes + at, piece, out, &state);
    FUZZ_CHECK(n <= room, "piece %zu of %zu bytes made %zu characters", k, piece, n);
    text.append(out, n);
    free(out);
    at += piece;
  }
  char* out = reinterpret_cast<char*>(exact_block(3));
  text.append(out, b64_encode_finish(out, &state));
  free(out);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t cuts = data[0] % 8;
  if (size < 1 + cuts) return 0;
  std::vector<size_t> pieces;
  for (size_t k = 0; k < cuts; k++) pieces.push_back(data[1 + k]);
  const char* text = reinterpret_cast<const char*>(data + 1 + cuts);
  const size_t length = size - 1 - cuts;

  // One piece.
  const size_t total = bytes_after(digits_in(text, length));
  uint8_t* whole = exact_block(total + 1);
  b64_decoder one;
  b64_decoder_init(&one);
  FUZZ_CHECK(b64_decode_chunk(text, length, whole, &one) == total, "one piece of %zu characters", length);

  // The same pieces twice: continuing in one block at output + n, and each in
  // its own block of exactly n + 1 bytes with only the state carried over.
  uint8_t* joined = exact_block(total + 1);
  std::vector<uint8_t> separate;
  b64_decoder in_place, apart;
  b64_decoder_init(&in_place);
  b64_decoder_init(&apart);
  size_t at = 0, seen = 0;
  for (size_t k = 0; k <= cuts; k++) {
    size_t piece = k < cuts ? pieces[k] : length - at;
    if (piece > length - at) piece = length - at;
    const char* p = text + at;
    const size_t expected = bytes_after(seen + digits_in(p, piece)) - bytes_after(seen);
    const size_t bound = 3 * piece / 4 + 1;

    const size_t before = separate.size();
    size_t n = b64_decode_chunk(p, piece, joined + before, &in_place);
    FUZZ_CHECK(n == expected, "piece %zu: %zu bytes in place, %zu expected", k, n, expected);
    FUZZ_CHECK(n <= bound, "piece %zu of %zu characters made %zu bytes", k, piece, n);

    uint8_t* own = exact_block(expected + 1);
    n = b64_decode_chunk(p, piece, own, &apart);
    FUZZ_CHECK(n == expected, "piece %zu: %zu bytes apart, %zu expected", k, n, expected);
    separate.insert(separate.end(), own, own + n);
    free(own);

    seen += digits_in(p, piece);
    at += piece;
  }

  FUZZ_CHECK(memcmp(joined, whole, total) == 0, "pieces in place differ from one piece");
  FUZZ_CHECK(separate == std::vector<uint8_t>(whole, whole + total), "pieces apart differ from one piece");
  for (const b64_decoder* s : {&in_place, &apart}) {
    FUZZ_CHECK(s->phase == one.phase && s->pending == one.pending, "state %d/%d, one piece %d/%d",
               s->phase, s->pending, one.phase, one.pending);
  }
  free(joined);
  free(whole);

  const uint8_t* bytes = data + 1 + cuts;
  const std::string encoded = encode_pieces(bytes, length, pieces);
  FUZZ_CHECK(encoded == encode_pieces(bytes, length, {}), "encoding in pieces differs from one piece");
  FUZZ_CHECK(encoded.size() == (length + 2) / 3 * 4, "%zu characters for %zu bytes", encoded.size(), length);
  std::vector<uint8_t> back(length + 1);
  b64_decoder again;
  b64_decoder_init(&again);
  FUZZ_CHECK(b64_decode_chunk(encoded.data(), encoded.size(), back.data(), &again) == length &&
                 memcmp(back.data(), bytes, length) == 0,
             "encoding of %zu bytes does not decode back", length);
  return 0;
}
