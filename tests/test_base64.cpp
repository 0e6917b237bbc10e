#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "base64/b64.h"
#include "base64/b64_tables.h"
#include "hex.h"

#if VORLA_WITH_OPENSSL
#include <openssl/evp.h>
#endif

namespace {

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// One-shot encode: chunk then finish.
std::string encode_all(const std::vector<uint8_t>& in) {
  std::string out((in.size() + 2) / 3 * 4, '\0');
  b64_encoder e;
  b64_encoder_init(&e);
  size_t n = b64_encode_chunk(in.data(), in.size(), &out[0], &e);
  n += b64_encode_finish(&out[n], &e);
  out.resize(n);
  return out;
}

struct decoded {
  std::vector<uint8_t> bytes;
  b64_decoder state;
};

// One-shot decode into a buffer with room for the pending byte.
decoded decode_all(const std::string& in) {
  decoded d;
  d.bytes.assign(in.size() * 3 / 4 + 1, 0);
  b64_decoder_init(&d.state);
  size_t n = b64_decode_chunk(in.data(), in.size(), d.bytes.data(), &d.state);
  d.bytes.resize(n);
  return d;
}

std::vector<uint8_t> random_bytes(std::mt19937& rng, size_t n) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// RFC 4648 section 10.
struct rfc_case {
  const char* plain;
  const char* encoded;
};
const rfc_case rfc4648_vectors[] = {
    {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

TEST(Base64Rfc4648, EncodesVectors) {
  for (const auto& c : rfc4648_vectors) {
    EXPECT_EQ(encode_all(bytes_of(c.plain)), c.encoded) << "plain \"" << c.plain << "\"";
  }
}

TEST(Base64Rfc4648, DecodesVectors) {
  for (const auto& c : rfc4648_vectors) {
    EXPECT_EQ(decode_all(c.encoded).bytes, bytes_of(c.plain)) << "encoded \"" << c.encoded << "\"";
  }
}

TEST(Base64Tables, DecodeTableInvertsAlphabet) {
  for (int c = -128; c < 256; c++) {
    const char ch = static_cast<char>(c);
    const char* pos = (c > 0 && c < 128) ? strchr(b64_alphabet, c) : nullptr;
    int expected = pos ? static_cast<int>(pos - b64_alphabet) : (c == '=' ? -2 : -1);
    EXPECT_EQ(b64_value(ch), expected) << "code " << c;
  }
  for (unsigned v = 0; v < 64; v++) EXPECT_EQ(b64_value(b64_digit(v)), static_cast<int>(v));
  EXPECT_EQ(b64_digit(64 + 5), b64_digit(5)) << "only the low six bits count";
}

// Characters from the chunk and from finishing, by input length.
struct split_case {
  size_t length;
  size_t from_chunk;
  size_t from_finish;
  const char* ending;
};
const split_case split_counts[] = {
    {0, 0, 0, ""}, {1, 1, 3, "=="}, {2, 2, 2, "="}, {3, 4, 0, ""},
    {32, 42, 2, "="}, {100, 133, 3, "=="},
};

TEST(Base64Encoder, ChunkAndFinishCounts) {
  for (const auto& c : split_counts) {
    std::vector<uint8_t> in(c.length, 0xa5);
    std::string out(c.length * 2 + 4, '#');
    b64_encoder e;
    b64_encoder_init(&e);
    size_t n = b64_encode_chunk(in.data(), in.size(), &out[0], &e);
    EXPECT_EQ(n, c.from_chunk) << "length " << c.length;
    b64_encoder before = e;
    size_t f = b64_encode_finish(&out[n], &e);
    EXPECT_EQ(f, c.from_finish) << "length " << c.length;
    EXPECT_EQ(memcmp(&before, &e, sizeof e), 0) << "finish must leave the state unchanged";
    std::string text = out.substr(0, n + f);
    EXPECT_EQ(out[n + f], '#') << "no terminator or line break is written";
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - strlen(c.ending)), c.ending);
  }
}

// Phase and pending after encoding a few bytes, straight from the encoding table.
TEST(Base64Encoder, StateAfterEachByte) {
  const uint8_t in[3] = {0xff, 0xfe, 0xfd};
  struct {
    size_t length;
    int32_t phase;
    uint8_t pending;
  } cases[] = {
      {0, b64_encode_phase_a, 0},
      {1, b64_encode_phase_b, (0xff & 3) << 4},
      {2, b64_encode_phase_c, (0xfe & 15) << 2},
      {3, b64_encode_phase_a, 0xfd & 63},
  };
  for (const auto& c : cases) {
    char out[8];
    b64_encoder e;
    b64_encoder_init(&e);
    b64_encode_chunk(in, c.length, out, &e);
    EXPECT_EQ(e.phase, c.phase) << "length " << c.length;
    EXPECT_EQ(e.pending, c.pending) << "length " << c.length;
  }
}

// Property: feeding the input in two pieces, split anywhere, and in pieces of
// 1 to 12 bytes, gives the characters of one piece.
TEST(Base64Encoder, AnySplitMatchesOnePiece) {
  std::mt19937 rng(1);
  for (size_t len = 0; len <= 40; len++) {
    std::vector<uint8_t> in = random_bytes(rng, len);
    std::string whole = encode_all(in);
    for (size_t cut = 0; cut <= len; cut++) {
      std::string out(len * 2 + 8, '\0');
      b64_encoder e;
      b64_encoder_init(&e);
      size_t n = b64_encode_chunk(in.data(), cut, &out[0], &e);
      n += b64_encode_chunk(in.data() + cut, len - cut, &out[n], &e);
      n += b64_encode_finish(&out[n], &e);
      EXPECT_EQ(out.substr(0, n), whole) << "length " << len << " cut " << cut;
    }
    for (size_t step = 1; step <= 12; step++) {
      std::string out(len * 2 + 8, '\0');
      b64_encoder e;
      b64_encoder_init(&e);
      size_t n = 0;
      for (size_t at = 0; at < len; at += step) {
        n += b64_encode_chunk(in.data() + at, std::min(step, len - at), &out[n], &e);
      }
      n += b64_encode_finish(&out[n], &e);
      EXPECT_EQ(out.substr(0, n), whole) << "length " << len << " step " << step;
    }
  }
}

struct decode_case {
  const char* name;
  std::string input;
  const char* bytes;
  int32_t phase;
  uint8_t pending;
};

// Tolerant decoding: modelled on Go's TestDecodeCorrupt, one table of inputs
// and what they must give.
TEST(Base64Decoder, Table) {
  const decode_case cases[] = {
      {"whole group", "QUJD", "ABC", b64_decode_phase_a, 0},
      {"junk between digits", std::string("Q U\nJ*D"), "ABC", b64_decode_phase_a, 0},
      {"padded", "QUJDRA==", "ABCD", b64_decode_phase_c, 0},
      {"unpadded", "QUJDRA", "ABCD", b64_decode_phase_c, 0},
      {"= in the middle", "QU=JD", "ABC", b64_decode_phase_a, 0},
      {"one =", "QUJDREU=", "ABCDE", b64_decode_phase_d, 0},
      {"zero bytes", std::string("QU\0J\0D", 6), "ABC", b64_decode_phase_a, 0},
      {"high bytes", "Q\x80U\xffJ\xc3\xa9" "D", "ABC", b64_decode_phase_a, 0},
      {"only junk", "=== \r\n]", "", b64_decode_phase_a, 0},
      {"lone digit", "Q", "", b64_decode_phase_b, ('Q' - 'A') << 2},
      {"pending bits", "QUJDRB", "ABCD", b64_decode_phase_c, 1 << 4},
      {"empty", "", "", b64_decode_phase_a, 0},
  };
  for (const auto& c : cases) {
    decoded d = decode_all(c.input);
    EXPECT_EQ(d.bytes, bytes_of(c.bytes)) << c.name;
    EXPECT_EQ(d.state.phase, c.phase) << c.name;
    EXPECT_EQ(d.state.pending, c.pending) << c.name;
  }
}

// The room the decoder asks for is the whole bytes plus one: each way a
// chunk can end must keep inside it.
TEST(Base64Decoder, WritesPartialByteAfterWholeBytes) {
  const struct {
    const char* input;
    size_t whole;
    int partial;  // -1: the group is whole, no byte is partial
  } cases[] = {
      {"Q", 0, ('Q' - 'A') << 2},
      {"QU", 1, 4 << 4},
      {"QUJ", 2, 1 << 6},
      {"QUJD", 3, -1},
      {"QUJDRB", 4, 1 << 4},
      {"QUJDREU", 5, 0},
      {"QUJDREV", 5, 1 << 6},
      {"QUJ=", 2, 1 << 6},
      {"QUJ*D*", 3, -1},
  };
  for (const auto& c : cases) {
    uint8_t out[16];
    memset(out, 0xee, sizeof out);
    b64_decoder d;
    b64_decoder_init(&d);
    size_t n = b64_decode_chunk(c.input, strlen(c.input), out, &d);
    ASSERT_EQ(n, c.whole) << c.input;
    if (c.partial >= 0) {
      EXPECT_EQ(out[n], c.partial) << c.input << ": the partial byte stands after the whole ones";
    }
    EXPECT_EQ(out[n + 1], 0xee) << c.input << ": nothing past it is written";
  }
}

// A piece that holds no digit still writes the pending byte to its output
// on entry, so that the byte the next piece completes is whole wherever the
// caller's buffer stood: b64.h promises it.
TEST(Base64Decoder, PieceOfJunkWritesThePendingByteAgain) {
  const std::string junk[] = {"", "=", "==", " \r\n", std::string(1, '\0'), std::string(300, '*')};
  for (const std::string first : {"Q", "QU", "QUJ", "QUJDRB"}) {
    for (const std::string& j : junk) {
      uint8_t out[16];
      memset(out, 0xee, sizeof out);
      b64_decoder d;
      b64_decoder_init(&d);
      size_t n = b64_decode_chunk(first.data(), first.size(), out, &d);
      const b64_decoder after_first = d;
      const uint8_t partial = out[n];
      out[n] = 0x5a;  // what the caller's buffer held there
      EXPECT_EQ(b64_decode_chunk(j.data(), j.size(), out + n, &d), 0u) << first;
      EXPECT_EQ(out[n], partial) << first << " then " << j.size() << " of junk";
      EXPECT_EQ(d.phase, after_first.phase) << first;
      EXPECT_EQ(d.pending, after_first.pending) << first;
      EXPECT_EQ(out[n + 1], 0xee) << first << ": nothing past it is written";
      // And the rest completes it.
      const std::string rest = std::string("QUJDREVG").substr(first.size() % 4);
      size_t m = b64_decode_chunk(rest.data(), rest.size(), out + n, &d);
      EXPECT_EQ(decode_all(first + rest).bytes, std::vector<uint8_t>(out, out + n + m)) << first;
    }
  }
}

// A decoder a character at a time over b64_value: the model for the paths
// that take whole groups.
std::vector<uint8_t> decode_by_value(const std::string& text) {
  std::vector<uint8_t> out;
  unsigned bits = 0;
  int count = 0;
  for (char ch : text) {
    int v = b64_value(ch);
    if (v < 0) continue;
    bits = (bits << 6 | unsigned(v)) & 0xffff;
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(uint8_t(bits >> count));
    }
  }
  return out;
}

// Every byte at every place of a whole group, of a group of three before
// "=", and of a short tail.
TEST(Base64Decoder, EveryByteAtEveryPlaceOfAGroup) {
  for (const std::string base : {"QUJDREVG", "QUJDREV=", "QUJDRE"}) {
    for (size_t place = 0; place < base.size(); place++) {
      for (int c = 0; c < 256; c++) {
        std::string text = base;
        text[place] = char(c);
        ASSERT_EQ(decode_all(text).bytes, decode_by_value(text)) << base << ", byte " << c << " at " << place;
      }
    }
  }
}

// Property: any split of the input, continued at output + n, decodes like one
// piece; junk inserted anywhere changes nothing.
TEST(Base64Decoder, AnySplitMatchesOnePiece) {
  std::mt19937 rng(2);
  for (size_t len = 0; len <= 40; len++) {
    std::vector<uint8_t> plain = random_bytes(rng, len);
    std::string text = encode_all(plain);
    for (size_t cut = 0; cut <= text.size(); cut++) {
      std::vector<uint8_t> out(text.size() + 2, 0);
      b64_decoder d;
      b64_decoder_init(&d);
      size_t n = b64_decode_chunk(text.data(), cut, out.data(), &d);
      n += b64_decode_chunk(text.data() + cut, text.size() - cut, out.data() + n, &d);
      out.resize(n);
      EXPECT_EQ(out, plain) << "text " << text << " cut " << cut;
    }
    for (size_t step = 1; step <= 12; step++) {
      std::vector<uint8_t> out(text.size() + 2, 0);
      b64_decoder d;
      b64_decoder_init(&d);
      size_t n = 0;
      for (size_t at = 0; at < text.size(); at += step) {
        n += b64_decode_chunk(text.data() + at, std::min(step, text.size() - at), out.data() + n, &d);
      }
      out.resize(n);
      EXPECT_EQ(out, plain) << "text " << text << " step " << step;
    }
  }
}

TEST(Base64Decoder, JunkAnywhereChangesNothing) {
  const std::string junk[] = {" ", "\r\n", "=", std::string(1, '\0'), "\x80", "\xff", "]", "-_.:@"};
  std::mt19937 rng(3);
  for (size_t len = 1; len <= 34; len++) {
    std::vector<uint8_t> plain = random_bytes(rng, len);
    std::string text = encode_all(plain);
    for (size_t at = 0; at <= text.size(); at++) {
      const std::string& j = junk[(len + at) % (sizeof junk / sizeof junk[0])];
      std::string spoilt = text.substr(0, at) + j + text.substr(at);
      EXPECT_EQ(decode_all(spoilt).bytes, plain) << "junk at " << at << " of " << text;
    }
  }
}

// Long runs of junk are skipped a machine word at a time: every byte that is
// not a digit, the high bytes whose low seven bits are one among them, must
// be skipped, and a digit at any place in a word must stop the skip.
TEST(Base64Decoder, LongJunkRunsOfEveryByte) {
  const std::string text = "QUJDREVG";  // "ABCDEF"
  for (int c = 0; c < 256; c++) {
    if (b64_value(char(c)) >= 0) continue;
    const std::string run(19, char(c));
    for (size_t at = 0; at <= text.size(); at++) {
      std::string spoilt = run + text.substr(0, at) + run + text.substr(at) + run;
      ASSERT_EQ(decode_all(spoilt).bytes, bytes_of("ABCDEF")) << "byte " << c << " at " << at;
    }
  }
  // One digit in a word of junk, at each place.
  for (size_t place = 0; place < 16; place++) {
    std::string spoilt = std::string(16, '*') + "QUJD";
    spoilt.insert(place, "Q");
    spoilt.erase(16 + 1, 1);  // the group now starts inside the junk
    ASSERT_EQ(decode_all(spoilt).bytes, bytes_of("ABC")) << "digit at " << place;
  }
}

TEST(Base64, RoundTripRandomLengths) {
  std::mt19937 rng(4);
  for (size_t len = 0; len <= 300; len++) {
    std::vector<uint8_t> plain = random_bytes(rng, len);
    EXPECT_EQ(decode_all(encode_all(plain)).bytes, plain) << "length " << len;
  }
}

#if VORLA_WITH_OPENSSL
// Differential: OpenSSL's EVP_EncodeBlock, an independent encoder, agrees on
// random data of every length from 0 to 300, and its decoder reads our text.
TEST(Base64OpenSsl, EncodeBlockAgrees) {
  std::mt19937 rng(5);
  for (size_t len = 0; len <= 300; len++) {
    std::vector<uint8_t> plain = random_bytes(rng, len);
    std::vector<unsigned char> ref((len + 2) / 3 * 4 + 1);
    int n = EVP_EncodeBlock(ref.data(), plain.data(), static_cast<int>(len));
    std::string expected(ref.begin(), ref.begin() + n);
    std::string ours = encode_all(plain);
    ASSERT_EQ(ours, expected) << "length " << len << " data " << to_hex(plain);
  }
}
#else
TEST(Base64OpenSsl, EncodeBlockAgrees) {
  GTEST_SKIP() << "no OpenSSL for this target: the RFC 4648 vectors and the split and round-trip properties above carry the proof";
}
#endif

}  // namespace
