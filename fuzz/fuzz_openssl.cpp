// The module against a token built independently from OpenSSL: AES-128-CBC
// with padding off and OpenSSL's Base64, under the key and vector this build
// compiled in. The input is both a text for encode and a token for decode.
#include <openssl/evp.h>

#include <string>

#include "fuzz_check.h"
#include "plugin/bind.h"
#include "token_settings.h"

namespace {

constexpr size_t text_size = 32;

void openssl_cbc(bool encrypt, const uint8_t* in, uint8_t* out) {
  static EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0, tail = 0;
  FUZZ_CHECK(EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, token_key, token_iv, encrypt ? 1 : 0) == 1,
             "OpenSSL init");
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  FUZZ_CHECK(EVP_CipherUpdate(ctx, out, &n, in, int(text_size)) == 1 && n == int(text_size), "OpenSSL update");
  FUZZ_CHECK(EVP_CipherFinal_ex(ctx, out + n, &tail) == 1 && tail == 0, "OpenSSL final");
}

std::string openssl_token(const char* text) {
  uint8_t plain[text_size] = {0};
  memcpy(plain, text, strnlen(text, text_size));
  uint8_t cipher[text_size];
  openssl_cbc(true, plain, cipher);
  unsigned char b64[48];
  int m = EVP_EncodeBlock(b64, cipher, int(text_size));
  return "[sx01" + std::string(reinterpret_cast<char*>(b64), size_t(m)) + "]";
}

// The block decode should give: the first 43 Base64 digits between the tag
// and the closing character carry the 32 bytes; a partial byte at the end
// does not count and missing bytes are zero.
std::string openssl_text(const char* token) {
  std::string block(128, '\0');
  const size_t length = strlen(token);
  if (length < 6) return block;
  std::string digits;
  for (size_t i = 5; i + 1 < length && digits.size() < 44; i++) {
    if (fuzz_is_digit(token[i])) digits += token[i];
  }
  uint8_t payload[text_size + 3] = {0};
  const size_t whole_groups = digits.size() / 4 * 4;
  int n = EVP_DecodeBlock(payload, reinterpret_cast<const unsigned char*>(digits.data()), int(whole_groups));
  FUZZ_CHECK(n == int(whole_groups / 4 * 3), "OpenSSL decoded %d bytes of %zu digits", n, whole_groups);
  const size_t rest = digits.size() - whole_groups;
  if (rest > 0) {
    std::string group = digits.substr(whole_groups) + std::string(4 - rest, 'A');
    uint8_t three[3];
    EVP_DecodeBlock(three, reinterpret_cast<const unsigned char*>(group.data()), 4);
    memcpy(payload + n, three, rest * 6 / 8);
  }
  uint8_t text[text_size];
  openssl_cbc(false, payload, text);
  memcpy(&block[0], text, text_size);
  return block;
}

std::string take(char* block, size_t n) {
  FUZZ_CHECK(block != nullptr, "null with a working heap");
  std::string s(block, n);
  free(block);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char* input = fuzz_string(data, size);
  const std::string token = take(encode(input), 50);
  const std::string reference = openssl_token(input);
  FUZZ_CHECK(token == reference, "encode gave %s, OpenSSL %s", token.c_str(), reference.c_str());
  FUZZ_CHECK(take(decode(input), 128) == openssl_text(input), "decode differs from OpenSSL");
  free(input);
  return 0;
}
