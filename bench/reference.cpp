/*
 * Makes and opens tokens through OpenSSL's EVP interface, as the peer the module is timed and
 * compared against. A token is the tag, the Base64 of 32 bytes of AES-128-CBC ciphertext and a
 * "]", in a zero-filled 64-byte block; decoded text comes in a zeroed 128-byte block. The
 * reference pair names its cipher afresh on each call, while the lean pair goes through lean_cbc
 * and one shared cipher. The caller frees each result.
 */
#include "reference.h"

#include <openssl/evp.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "token_settings.h"

namespace {

const char tag[] = "[sx01";
constexpr size_t tag_length = 5;
constexpr int block_size = 32;
// 32 bytes make 11 Base64 groups, the last padded with one "=": 44 characters, so a whole token
// has 5 + 44 + 1 = 50.
constexpr int payload_length = 44;

}  // namespace

char* reference_encode(const char* text) {
  unsigned char plain[block_size] = {0};
  // Text beyond 32 bytes is cut; shorter text keeps the zeros behind it.
  for (size_t i = 0; i < block_size && text[i] != '\0'; i++)
    plain[i] = static_cast<unsigned char>(text[i]);
  unsigned char cipher[block_size];
  int n = 0, tail = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // Padding is off because the input is exactly two blocks: with it on, the final call would write
  // a third block past the end of cipher.
  if (ctx == nullptr ||
      EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, token_key, token_iv) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx, 0) != 1 ||
      EVP_EncryptUpdate(ctx, cipher, &n, plain, block_size) != 1 ||
      EVP_EncryptFinal_ex(ctx, cipher + n, &tail) != 1 || n + tail != block_size) {
    EVP_CIPHER_CTX_free(ctx);
    return nullptr;
  }
  EVP_CIPHER_CTX_free(ctx);

  char* token = static_cast<char*>(malloc(64));
  if (token == nullptr) return nullptr;
  memcpy(token, tag, tag_length);
  unsigned char* payload = reinterpret_cast<unsigned char*>(token + tag_length);
  int written = EVP_EncodeBlock(payload, cipher, block_size);
  // Overwrites the NUL that EVP_EncodeBlock puts after its 44 digits, at offset 49.
  token[tag_length + size_t(written)] = ']';
  memset(token + tag_length + size_t(written) + 1, 0, 64 - (tag_length + size_t(written) + 1));
  return token;
}

char* reference_decode(const char* token) {
  char* text = static_cast<char*>(malloc(128));
  if (text == nullptr) return nullptr;
  memset(text, 0, 128);
  // A wrong length yields the zeroed block, an empty string; null means only that malloc failed.
  if (strlen(token) != tag_length + payload_length + 1) return text;

  // EVP_DecodeBlock counts the "=" as a zero byte: 33 of them.
  unsigned char payload[payload_length / 4 * 3];
  int bytes = EVP_DecodeBlock(payload, reinterpret_cast<const unsigned char*>(token + tag_length),
                              payload_length);
  // Also catches the -1 that EVP_DecodeBlock returns for malformed input.
  if (bytes < block_size) return text;
  int n = 0, tail = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  unsigned char* out = reinterpret_cast<unsigned char*>(text);
  if (ctx == nullptr ||
      EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, token_key, token_iv) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx, 0) != 1 ||
      EVP_DecryptUpdate(ctx, out, &n, payload, block_size) != 1 ||
      EVP_DecryptFinal_ex(ctx, out + n, &tail) != 1) {
    memset(text, 0, 128);
  }
  EVP_CIPHER_CTX_free(ctx);
  return text;
}

namespace {

// The cipher, fetched from the default provider once for the process.
const EVP_CIPHER* lean_cipher() {
  // A function-local static: the first call fetches, and later calls reuse the pointer, which is
  // held until the process ends.
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
  return cipher;
}

// lean_cbc runs one direction of AES-128-CBC over 32 bytes, padding off.
bool lean_cbc(bool encrypt, const unsigned char* in, unsigned char* out) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0, tail = 0;
  // The chain stops at the first failure, and the free below accepts a null context.
  bool ok = ctx != nullptr &&
            EVP_CipherInit_ex2(ctx, lean_cipher(), token_key, token_iv, encrypt ? 1 : 0, nullptr) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
            EVP_CipherUpdate(ctx, out, &n, in, block_size) == 1 &&
            EVP_CipherFinal_ex(ctx, out + n, &tail) == 1 && n + tail == block_size;
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

}  // namespace

char* lean_encode(const char* text) {
  unsigned char plain[block_size] = {0};
  size_t length = strnlen(text, block_size);
  memcpy(plain, text, length);
  unsigned char cipher[block_size];
  if (!lean_cbc(true, plain, cipher)) return nullptr;
  char* token = static_cast<char*>(malloc(64));
  if (token == nullptr) return nullptr;
  memcpy(token, tag, tag_length);
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(token + tag_length), cipher, block_size);
  token[tag_length + size_t(written)] = ']';
  memset(token + tag_length + size_t(written) + 1, 0, 64 - (tag_length + size_t(written) + 1));
  return token;
}

char* lean_decode(const char* token) {
  char* text = static_cast<char*>(calloc(128, 1));
  if (text == nullptr) return nullptr;
  // The scan stops at 51 characters, so an overlong token is rejected without being read to its
  // end.
  if (strnlen(token, tag_length + payload_length + 2) != tag_length + payload_length + 1) return text;
  unsigned char payload[payload_length / 4 * 3];
  int bytes = EVP_DecodeBlock(payload, reinterpret_cast<const unsigned char*>(token + tag_length),
                              payload_length);
  if (bytes < block_size || !lean_cbc(false, payload, reinterpret_cast<unsigned char*>(text))) {
    // A failed decryption may already have written some output, so the block is cleared again.
    memset(text, 0, 128);
  }
  return text;
}
