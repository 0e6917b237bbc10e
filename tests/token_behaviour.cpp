#include "token_behaviour.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base64/b64.h"
#include "hex.h"
#include "token_vectors.h"

token_codec codec_under_test;

std::string take(char* block, size_t n) {
  if (block == nullptr) return "<null>";
  std::string s(block, n);
  codec_under_test.release(block);
  return s;
}

namespace {

constexpr size_t token_length = 50;

std::string encode_text(const std::string& text) {
  return take(codec_under_test.encode(text.c_str()), token_length + 1);
}

// The whole 128-byte block: reading it all also proves its size under ASan.
std::string decode_result(const char* token) { return take(codec_under_test.decode(token), 128); }

// The token from an exact-size heap copy, so a read past its end is caught.
std::string decode_result(const std::string& token) {
  std::vector<char> copy(token.begin(), token.end());
  copy.push_back('\0');
  return decode_result(copy.data());
}

std::string decoded_text(const std::string& token) {
  std::string block = decode_result(token);
  return block.substr(0, strlen(block.c_str()));
}

std::string text_result(const std::string& text) {
  std::string block = text.substr(0, 32);
  block.resize(128, '\0');
  return block;
}

TEST(TokenVectors, DevelopmentPair) {
  if (!VORLA_DEVELOPMENT_PAIR) GTEST_SKIP() << "module built with its own key and vector";
  for (const auto& v : development_tokens) {
    EXPECT_EQ(encode_text(v.text), std::string(v.token) + '\0') << "text \"" << v.text << "\"";
    EXPECT_EQ(decode_result(v.token), text_result(v.text)) << "token " << v.token;
  }
}

// Every token is 50 characters, "[sx01", 43 digits and "=", "]"; its payload
// decodes to exactly 32 bytes.
TEST(TokenFormat, EveryTokenIsFramed) {
  std::mt19937 rng(21);
  for (size_t len = 0; len <= 40; len++) {
    std::string text(len, 'x');
    for (auto& c : text) c = static_cast<char>(1 + rng() % 255);
    std::string token = encode_text(text);
    ASSERT_EQ(strlen(token.c_str()), token_length) << token;
    EXPECT_EQ(token.substr(0, 5), "[sx01");
    EXPECT_EQ(token.substr(48, 3), std::string("=]") + '\0');
    for (size_t i = 5; i < 48; i++) EXPECT_GE(b64_value(token[i]), 0) << token;
    uint8_t bytes[40];
    b64_decoder d;
    b64_decoder_init(&d);
    EXPECT_EQ(b64_decode_chunk(token.data() + 5, 44, bytes, &d), 32u) << token;
  }
}

TEST(TokenRoundTrip, TextsUpTo32Bytes) {
  std::mt19937 rng(22);
  for (size_t len = 0; len <= 32; len++) {
    for (int trial = 0; trial < 8; trial++) {
      std::string text(len, 'x');
      for (auto& c : text) c = static_cast<char>(1 + rng() % 255);
      EXPECT_EQ(decode_result(encode_text(text)), text_result(text)) << "length " << len;
    }
  }
}

TEST(TokenEncode, OnlyTheFirst32BytesCount) {
  const std::string head = "0123456789abcdef0123456789abcdef";
  const std::string token = encode_text(head);
  for (const char* tail : {"x", "yz", "a much longer tail that goes on and on"}) {
    EXPECT_EQ(encode_text(head + tail), token) << tail;
  }
  EXPECT_EQ(decode_result(encode_text(head + "!")), text_result(head));
  EXPECT_EQ(encode_text("same"), encode_text("same")) << "tokens are deterministic";
}

// decode looks at neither the tag nor the closing character, and skips
// everything outside the alphabet.
TEST(TokenDecode, ToleratesFrameAndJunk) {
  const std::string text = "hello, token";
  const std::string t = encode_text(text).substr(0, token_length);
  const std::string payload = t.substr(5, 44);
  struct {
    const char* name;
    std::string token;
  } cases[] = {
      {"as made", t},
      {"other tag", "[zz99" + payload + "]"},
      {"no closing ]", t.substr(0, 49)},
      {"one extra character", t + "\n"},
      {"CRLF after it", t + "\r\n"},
      {"line break inside", t.substr(0, 20) + "\n" + t.substr(20)},
      {"spaces and CRLF every 4", "[sx01" + [&] {
         std::string s;
         for (size_t i = 0; i < payload.size(); i += 4) s += payload.substr(i, 4) + " \r\n";
         return s;
       }() + "]"},
      {"high bytes and zero-width junk", "[sx01\xff\x80" + payload.substr(0, 10) + "\xc3\xa9" +
                                             payload.substr(10) + "]"},
      {"no padding", "[sx01" + payload.substr(0, 43) + "]"},
  };
  for (const auto& c : cases) EXPECT_EQ(decoded_text(c.token), text) << c.name;
}

// A token of fewer than six characters has no payload: the empty text, and
// nothing is read past its terminator.
TEST(TokenDecode, ShortTokensGiveEmptyText) {
  const std::string empty(128, '\0');
  for (const char* t : {"", "[", "[s", "[sx", "[sx0", "[sx01", "QUJD", "\xff\xff"}) {
    EXPECT_EQ(decode_result(std::string(t)), empty) << "token \"" << t << "\"";
  }
}

// A payload that makes fewer than 32 bytes leaves the rest of the block zero.
TEST(TokenDecode, ShortPayloadDecryptsZeroFilledBlock) {
  const std::string zero_result = decode_result(std::string("[sx01") + std::string(43, 'A') + "=]");
  EXPECT_EQ(decode_result(std::string("[sx01]")), zero_result);
  EXPECT_EQ(decode_result(std::string("[sx01 \r\n==]")), zero_result);
  EXPECT_EQ(decode_result(std::string("[sx01AAAAAAAAAA]")), zero_result);
  // One digit short: 31 whole bytes, and the bits of the 32nd, which do not count.
  EXPECT_EQ(decode_result("[sx01" + std::string(41, 'A') + "B]"), zero_result);
  // The last character is dropped unseen, a digit too: "[sx01QUFB" is the
  // payload "QUF", as "[sx01QUF]" is.
  EXPECT_EQ(decode_result(std::string("[sx01QUFB")), decode_result(std::string("[sx01QUF]")));
  EXPECT_NE(decode_result(std::string("[sx01QUFB")), decode_result(std::string("[sx01QUFB]")));
}

// However long the token, decoding stops once 32 bytes are assembled.
TEST(TokenDecode, HugeTokens) {
  const std::string text = "stored token";
  const std::string t = encode_text(text).substr(0, token_length);
  const std::string mib(1 << 20, 'A');
  EXPECT_EQ(decoded_text(t.substr(0, 48) + mib + "]"), text) << "1 MiB of digits after the payload";
  std::string junky = "[sx01";
  for (size_t i = 5; i < 49; i++) junky += std::string(24000, i % 2 ? ' ' : '\xfe') + t[i];
  junky += "]";
  EXPECT_EQ(decoded_text(junky), text) << "1 MiB of junk within the payload";
  const std::string zero_result = decode_result(std::string("[sx01]"));
  EXPECT_EQ(decode_result("[sx01" + std::string(1 << 20, '\n') + "]"), zero_result) << "only junk";
  EXPECT_EQ(decode_result("[sx01" + mib + "]"), decode_result("[sx01" + mib.substr(0, 44) + "]"));
}

// Bad input a host may pass, one row each, beside the rows of the tests above
// (short tokens and the bare tag, CR/LF and spaces inside the payload, 1 MiB
// of digits and of junk around a payload). The foreign token was made with
// the openssl command line under key 000102030405060708090a0b0c0d0e0f and
// vector 000102030405060708090a0b0c0d0e0f from "hello"; under the development
// pair it decrypts to the bytes given, under any other to unknown ones.
TEST(TokenDecode, BadInputs) {
  const std::string foreign = "[sx01hjVk6APwrIIU40ONEJ5+Tyq+hoTAEhlfVSE5iyo3H+o=]";
  const std::vector<uint8_t> foreign_bytes =
      from_hex("4506f616c72cf985b9af3d1d0b7136922e3c4bd57f3c8c96a9776a4eb87ec6a5");
  const std::string foreign_result =
      VORLA_DEVELOPMENT_PAIR ? text_result(std::string(foreign_bytes.begin(), foreign_bytes.end())) : "";
  const std::string text = "bad input";
  const std::string t = encode_text(text).substr(0, token_length);
  const std::string payload = t.substr(5, 44);
  const std::string zero_result = decode_result(std::string("[sx01]"));

  std::mt19937 rng(24);
  std::string high;
  for (int c = 128; c < 256; c++) high += static_cast<char>(c);
  std::string digits, junk;
  for (size_t i = 0; i < (1 << 20); i++) {
    digits += b64_digit(rng());
    junk += static_cast<char>(1 + rng() % 255);
  }
  // What the frame leaves of a token: its Base64 digits, the first 44 of them.
  auto first_digits = [](const std::string& token) {
    std::string d;
    for (size_t i = 5; i + 1 < token.size() && d.size() < 44; i++) {
      if (b64_value(token[i]) >= 0) d += token[i];
    }
    return d;
  };
  struct {
    const char* name;
    std::string token;
    std::string expected;  // empty: unknown, only the zero tail is checked
  } rows[] = {
      {"bytes 128 to 255 alone", high, zero_result},
      {"bytes 128 to 255 as frame", high.substr(0, 5) + payload + high.substr(127), text_result(text)},
      {"1 MiB of Base64 digits", digits, decode_result("[sx01" + digits.substr(5, 44) + "]")},
      {"1 MiB of junk", junk, decode_result("[sx01" + first_digits(junk) + "]")},
      {"CRLF before the tag", "\r\n" + t, decode_result("[sx0101" + payload + "]")},
      {"spaces around the token", "  " + t + "  ", decode_result("[sx0101" + payload + "]")},
      {"CR, LF and space in the tag", "\r\n \r\n" + payload + "]", text_result(text)},
      {"token of another key", foreign, foreign_result},
  };
  for (const auto& r : rows) {
    const std::string block = decode_result(r.token);
    EXPECT_EQ(block.substr(32), std::string(96, '\0')) << r.name;
    if (!r.expected.empty()) {
      EXPECT_EQ(to_hex(reinterpret_cast<const uint8_t*>(block.data()), 32),
                to_hex(reinterpret_cast<const uint8_t*>(r.expected.data()), 32)) << r.name;
    }
  }
  EXPECT_NE(decoded_text(foreign), "hello") << "a foreign token must not decode to its text";
  EXPECT_NE(decoded_text("\r\n" + t), text) << "the tag is five characters, whatever they are";
}

TEST(TokenNull, NullPointerIsTheEmptyText) {
  EXPECT_EQ(take(codec_under_test.encode(nullptr), token_length + 1), encode_text(""));
  EXPECT_EQ(decode_result(static_cast<const char*>(nullptr)), std::string(128, '\0'));
}

// Calls on many threads at once give what serial calls give.
TEST(TokenThreads, ConcurrentCallsMatchSerial) {
  std::vector<std::string> texts, tokens;
  for (int i = 0; i < 64; i++) {
    texts.push_back("text number " + std::to_string(i * 7919));
    tokens.push_back(encode_text(texts.back()));
  }
  const int thread_count = 8, rounds = 300;
  std::vector<int> failures(thread_count, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < thread_count; t++) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < rounds; r++) {
        size_t i = static_cast<size_t>(t * 31 + r) % texts.size();
        if (encode_text(texts[i]) != tokens[i]) failures[t]++;
        if (decode_result(tokens[i].c_str()) != text_result(texts[i])) failures[t]++;
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < thread_count; t++) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
