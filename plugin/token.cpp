// encode and decode: the token frame around Base64 of AES-128-CBC.
#include <string.h>

#include "aes/aes.h"
#include "base64/b64.h"
#include "common/machine.h"
#include "bind.h"
#include "heap.h"
#include "token_settings.h"

namespace {

const char token_tag[] = VORLA_TOKEN_TAG;
constexpr size_t tag_length = sizeof token_tag - 1;
constexpr size_t text_size = VORLA_TEXT_LIMIT;  // plaintext and ciphertext of every token: two AES blocks
constexpr size_t payload_length = VORLA_TOKEN_PAYLOAD_LENGTH;
constexpr size_t token_length = tag_length + payload_length + 1;
static_assert(token_length == VORLA_TOKEN_LENGTH, "the tag, the payload and \"]\"");
constexpr size_t encode_result_size = VORLA_ENCODE_RESULT_SIZE;
constexpr size_t decode_result_size = VORLA_DECODE_RESULT_SIZE;
static_assert(token_length == VORLA_TOKEN_LENGTH, "the token's length as bind.h gives it");

// Characters fed to the decoder at a time while fewer than text_size bytes
// are assembled. A chunk makes at most 3/4 of its length plus one bytes, so
// starting below text_size it stays inside the payload buffer; a long one
// keeps the cost per call small on a long token of junk.
constexpr size_t decode_chunk_length = 256;
constexpr size_t payload_size = text_size + decode_chunk_length * 3 / 4 + 1;

static_assert(token_length + 1 <= encode_result_size, "token must fit its result");


}  // namespace

char* VORLA_CALL encode(const char* text) {
  uint8_t plain[text_size] = {0};
  if (text != nullptr) {
    // memchr reads no further than the terminator it finds.
    const void* end = memchr(text, '\0', text_size);
    memcpy(plain, text, end ? size_t(static_cast<const char*>(end) - text) : text_size);
  }
  uint8_t cipher[text_size];
  aes128_cbc_encrypt(cipher, plain, text_size, token_key, token_iv);
  // After encryption plain holds the text XOR the chaining blocks, which the
  // token reveals; it is wiped all the same.
  secure_wipe(plain, sizeof plain);

  char* token = static_cast<char*>(token_alloc(encode_result_size));
  if (token == nullptr) return nullptr;
  memcpy(token, token_tag, tag_length);
  b64_encoder encoder;
  b64_encoder_init(&encoder);
  char* payload = token + tag_length;
  size_t n = b64_encode_chunk(cipher, text_size, payload, &encoder);
  b64_encode_finish(payload + n, &encoder);
  // 32 bytes always make payload_length characters; with the length a
  // constant the zeros past the token are a few stores, not a call.
  payload[payload_length] = ']';
  memset(token + token_length, 0, encode_result_size - token_length);
  return token;
}

void VORLA_CALL vorla_free(void* block) { token_free(block); }

char* VORLA_CALL decode(const char* token) {
  uint8_t* text = static_cast<uint8_t*>(token_alloc(decode_result_size));
  if (text == nullptr) return nullptr;
#if defined(__SSE2__)
  // By halves: with SSE2 each becomes four 16-byte stores, where the whole
  // block at once becomes rep stos, whose start costs more than the stores.
  // Without it each half would be a rep stos of its own.
  static_assert(decode_result_size % 32 == 0, "halves of whole vectors");
  memset(text, 0, decode_result_size / 2);
  memset(text + decode_result_size / 2, 0, decode_result_size / 2);
#else
  memset(text, 0, decode_result_size);
#endif
  if (token == nullptr) return reinterpret_cast<char*>(text);

  // Five tag characters and the closing one frame the payload; a shorter
  // token has none, and nothing before or past its terminator is read.
  for (size_t i = 0; i <= tag_length; i++) {
    if (token[i] == '\0') return reinterpret_cast<char*>(text);
  }
  const char* rest = token + tag_length;
  size_t left = strlen(rest) - 1;  // all but the closing character

  // Only the text_size bytes are decrypted, so only they need zeros where the token
  // falls short; past them the decoder leaves bytes nothing reads.
  uint8_t payload[payload_size];
  memset(payload, 0, text_size);
  b64_decoder decoder;
  b64_decoder_init(&decoder);
  size_t n = 0;
  while (n < text_size && left > 0) {
    size_t chunk = left < decode_chunk_length ? left : decode_chunk_length;
    n += b64_decode_chunk(rest, chunk, payload + n, &decoder);
    rest += chunk;
    left -= chunk;
  }
  // A partly assembled byte does not count.
  if (n < text_size) payload[n] = 0;

  aes128_cbc_decrypt(text, payload, text_size, token_key, token_iv);
  return reinterpret_cast<char*>(text);
}
