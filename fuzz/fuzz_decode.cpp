// decode on arbitrary bytes: whatever the host passes, the call returns a
// 128-byte block of 32 bytes and 96 zeros, reads nothing past the string, and
// ignores the frame and every non-Base64 character, as bind.h promises.
#include <string>

#include "fuzz_check.h"
#include "plugin/bind.h"

namespace {

constexpr size_t result_size = 128;
constexpr size_t text_size = 32;

std::string decode_result(const char* token) {
  char* block = decode(token);
  FUZZ_CHECK(block != nullptr, "decode returned null with a working heap");
  std::string s(block, result_size);
  free(block);
  return s;
}

std::string decode_copy(const std::string& token) {
  char* copy = fuzz_string(reinterpret_cast<const uint8_t*>(token.data()), token.size());
  std::string s = decode_result(copy);
  free(copy);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char* token = fuzz_string(data, size);
  const std::string block = decode_result(token);
  const std::string seen(token);  // up to the first zero byte
  free(token);

  for (size_t i = text_size; i < result_size; i++) {
    FUZZ_CHECK(block[i] == '\0', "byte %zu of the block is %d", i, block[i]);
  }
  if (seen.size() < 6) {
    FUZZ_CHECK(block == std::string(result_size, '\0'), "a token of %zu characters", seen.size());
    return 0;
  }

  // Another tag and another closing character change nothing.
  std::string reframed = seen;
  reframed.replace(0, 5, "\x01\xff[==");
  reframed.back() = 'A';
  FUZZ_CHECK(decode_copy(reframed) == block, "frame characters took part");

  // Neither does junk between the payload characters.
  if (seen.size() < 4096) {
    std::string junky = seen.substr(0, 5);
    const char junk[] = " \r\n=\x80\xff.";
    for (size_t i = 5; i + 1 < seen.size(); i++) {
      junky += seen[i];
      junky += junk[i % (sizeof junk - 1)];
    }
    junky += seen.back();
    FUZZ_CHECK(decode_copy(junky) == block, "junk between payload characters took part");
  }
  return 0;
}
