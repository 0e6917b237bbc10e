// Hex helpers for test vectors and failure messages.
#ifndef VORLA_TESTS_HEX_H
#define VORLA_TESTS_HEX_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// Turns hex text into bytes and back, so that vectors can be written with spacing and buffers
// compared as strings; from_hex pairs digits in reading order and drops an odd last one, while
// to_hex gives two lower-case digits a byte.
inline std::vector<uint8_t> from_hex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  int high = -1;
  for (char c : hex) {
    int v = nibble(c);
    if (v < 0) continue;  // spaces group the digits
    if (high < 0) {
      high = v;
    } else {
      // The first digit of a pair is the upper half: "6" then "9" gives 6 << 4 | 9 = 0x69.
      bytes.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  return bytes;
}

inline std::string to_hex(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

inline std::string to_hex(const std::vector<uint8_t>& v) { return to_hex(v.data(), v.size()); }

#endif
