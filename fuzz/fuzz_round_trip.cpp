// encode, then decode, of arbitrary texts: the token is framed as bind.h
// says, and decoding it gives back the text's first 32 bytes, up to its first
// zero byte, followed by zeros.
#include <string>

#include "fuzz_check.h"
#include "plugin/bind.h"

namespace {

constexpr size_t encode_result_size = 64;
constexpr size_t decode_result_size = 128;
constexpr size_t token_length = 50;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char* text = fuzz_string(data, size);
  char* token = encode(text);
  FUZZ_CHECK(token != nullptr, "encode returned null with a working heap");
  std::string expected(text, strnlen(text, 32));
  expected.resize(decode_result_size, '\0');
  free(text);

  const std::string block(token, encode_result_size);  // reads all 64 bytes
  free(token);
  FUZZ_CHECK(strlen(block.c_str()) == token_length, "token of %zu characters", strlen(block.c_str()));
  FUZZ_CHECK(block.compare(0, 5, "[sx01") == 0, "tag %.5s", block.c_str());
  for (size_t i = 5; i < 48; i++) FUZZ_CHECK(fuzz_is_digit(block[i]), "character %zu of %s", i, block.c_str());
  FUZZ_CHECK(block.compare(48, 2, "=]") == 0, "ending of %s", block.c_str());
  for (size_t i = token_length; i < encode_result_size; i++) {
    FUZZ_CHECK(block[i] == '\0', "byte %zu after the token is %d", i, block[i]);
  }

  // Decode from an exact-size copy, so a read past the token is caught.
  char* copy = fuzz_string(reinterpret_cast<const uint8_t*>(block.data()), token_length);
  char* decoded = decode(copy);
  free(copy);
  FUZZ_CHECK(decoded != nullptr, "decode returned null with a working heap");
  const std::string round(decoded, decode_result_size);
  free(decoded);
  FUZZ_CHECK(round == expected, "round trip of %s lost the text", block.c_str());
  return 0;
}
