// The token codec linked in, over a heap that can fail.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "fault_heap.h"
#include "hex.h"
#include "plugin/bind.h"
#include "token_behaviour.h"
#include "token_settings.h"

#if VORLA_WITH_OPENSSL
#include <openssl/evp.h>
#endif

namespace {

// Each allocation of a call fails in turn: the call returns null and keeps
// nothing (the codec never frees, so a granted block would be a leak), or,
// past its last allocation, the normal result.
TEST(TokenHeap, EachAllocationFailsInTurn) {
  const std::string huge = "[sx01" + std::string(1 << 20, 'Q') + "]";
  struct {
    const char* name;
    vorla_codec_fn fn;
    const char* input;
    size_t result_size;
  } calls[] = {
      {"encode", &encode, "hello", 51},
      {"encode null", &encode, nullptr, 51},
      {"decode", &decode, "[sx01cP8gZUNnn87nYS+YQMyosfpcuh7oxgixF9YlFjQzyCo=]", 128},
      {"decode short", &decode, "[sx", 128},
      {"decode null", &decode, nullptr, 128},
      {"decode 1 MiB", &decode, huge.c_str(), 128},
  };
  for (const auto& c : calls) {
    fault_heap_fail_at(-1);
    const std::string expected = take(c.fn(c.input), c.result_size);
    const long allocations = fault_heap_granted();
    EXPECT_GE(allocations, 1) << c.name;
    for (long k = 0; k < allocations; k++) {
      fault_heap_fail_at(k);
      char* result = c.fn(c.input);
      EXPECT_EQ(result, nullptr) << c.name << " with allocation " << k << " failing";
      EXPECT_EQ(fault_heap_granted(), 0) << c.name << " kept a block after failing";
      free(result);
    }
    fault_heap_fail_at(allocations);
    EXPECT_EQ(take(c.fn(c.input), c.result_size), expected) << c.name;
  }
  fault_heap_fail_at(-1);
}

// A result is its whole block: encode's 64 bytes are the token, its
// terminator and zeros to the end; decode's 128 the text and zeros. The heap
// hands out dirty blocks, so any byte left unwritten shows.
TEST(TokenHeap, ResultBlocksAreWrittenToTheirEnd) {
  fault_heap_fail_at(-1);
  const std::string texts[] = {"", "hello", std::string(32, 'x'), std::string(40, 'y')};
  for (const std::string& text : texts) {
    const std::string token = take(encode(text.c_str()), VORLA_ENCODE_RESULT_SIZE);
    ASSERT_EQ(token.size(), size_t(VORLA_ENCODE_RESULT_SIZE));
    EXPECT_EQ(token.substr(0, 5), VORLA_TOKEN_TAG) << text;
    EXPECT_EQ(token[VORLA_TOKEN_LENGTH - 1], ']') << text;
    EXPECT_EQ(token.substr(VORLA_TOKEN_LENGTH), std::string(VORLA_ENCODE_RESULT_SIZE - VORLA_TOKEN_LENGTH, '\0'))
        << "encode of \"" << text << "\" leaves bytes past its token unwritten: " << to_hex(reinterpret_cast<const uint8_t*>(token.data()), token.size());
    const std::string result = take(decode(token.c_str()), VORLA_DECODE_RESULT_SIZE);
    const std::string kept = text.substr(0, VORLA_TEXT_LIMIT);
    EXPECT_EQ(result, kept + std::string(VORLA_DECODE_RESULT_SIZE - kept.size(), '\0')) << to_hex(reinterpret_cast<const uint8_t*>(result.data()), result.size());
  }
  EXPECT_EQ(take(decode(nullptr), VORLA_DECODE_RESULT_SIZE), std::string(VORLA_DECODE_RESULT_SIZE, '\0'));
  EXPECT_EQ(take(decode("[sx"), VORLA_DECODE_RESULT_SIZE), std::string(VORLA_DECODE_RESULT_SIZE, '\0'));
}

// vorla_free releases each result encode and decode made, and nothing else.
TEST(TokenHeap, VorlaFreeReleasesEachBlock) {
  const long before = fault_heap_live();
  char* token = encode("hello");
  char* text = decode(token);
  EXPECT_EQ(fault_heap_live(), before + 2);
  vorla_free(token);
  EXPECT_EQ(fault_heap_live(), before + 1);
  vorla_free(text);
  EXPECT_EQ(fault_heap_live(), before);
  vorla_free(nullptr);
  EXPECT_EQ(fault_heap_live(), before);
}

TEST(TestFunction, CopiesWithTerminator) {
  char dst[16];
  memset(dst, '#', sizeof dst);
  EXPECT_EQ(test("", dst), dst);
  EXPECT_EQ(dst[0], '\0');
  EXPECT_EQ(dst[1], '#') << "only the terminator is written for an empty source";
  EXPECT_EQ(test("VORLA", dst), dst);
  EXPECT_EQ(memcmp(dst, "VORLA\0#", 7), 0);
  EXPECT_EQ(test(nullptr, dst), dst);
  EXPECT_EQ(dst[0], 'V') << "a null source writes nothing";
  EXPECT_EQ(test("x", nullptr), nullptr);
}

#if VORLA_WITH_OPENSSL
// The token built independently: OpenSSL's AES-128-CBC with padding off and
// its Base64, under this build's key and vector.
std::string openssl_token(const std::string& text) {
  uint8_t plain[32] = {0};
  memcpy(plain, text.data(), std::min<size_t>(strlen(text.c_str()), 32));
  uint8_t cipher[48];
  int n = 0, tail = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, token_key, token_iv);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_EncryptUpdate(ctx, cipher, &n, plain, 32);
  EVP_EncryptFinal_ex(ctx, cipher + n, &tail);
  EVP_CIPHER_CTX_free(ctx);
  unsigned char b64[64];
  int m = EVP_EncodeBlock(b64, cipher, n + tail);
  return "[sx01" + std::string(reinterpret_cast<char*>(b64), static_cast<size_t>(m)) + "]";
}

TEST(TokenOpenSsl, TokensAgreeOnRandomTexts) {
  std::mt19937 rng(23);
  for (int i = 0; i < 5000; i++) {
    std::string text(rng() % 41, 'x');
    for (auto& c : text) c = static_cast<char>(1 + rng() % 255);
    std::string ours = take(encode(text.c_str()), 50);
    ASSERT_EQ(ours, openssl_token(text)) << "text " << to_hex(std::vector<uint8_t>(text.begin(), text.end()));
  }
}
#else
TEST(TokenOpenSsl, TokensAgreeOnRandomTexts) {
  GTEST_SKIP() << "no OpenSSL for this target: the fixed tokens computed with openssl and the round trips above carry the proof";
}
#endif

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  codec_under_test = {&encode, &decode, &vorla_free};
  return RUN_ALL_TESTS();
}
