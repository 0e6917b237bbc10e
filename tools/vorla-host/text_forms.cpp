#include "text_forms.h"

#include <stdint.h>
#include <string.h>

namespace {

const char hex_digits[] = "0123456789abcdef";

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// hex_value is the value of one hex digit of either case, or -1.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_byte_hex(std::string* to, unsigned char c) {
  to->push_back(hex_digits[c >> 4]);
  to->push_back(hex_digits[c & 15]);
}

std::string at_character(size_t i) { return "character " + std::to_string(i + 1) + ": "; }

// A machine word of text at a time: a run of bytes that need no escape is
// passed over eight (or four) at once.
typedef uintptr_t word;
constexpr word ones = ~word(0) / 0xff;
constexpr word highs = ones * 0x80;

// has_zero_byte is nonzero when a byte of v is zero; has_below_space when a
// byte of v is below 0x20 (bytes of 0x80 and above never count).
inline word has_zero_byte(word v) { return (v - ones) & ~v & highs; }
inline word has_below_space(word v) { return (v - ones * 0x20) & ~v & highs; }

// all_plain says whether the word at p holds no backslash, control byte or DEL.
inline bool all_plain(const char* p) {
  word v;
  memcpy(&v, p, sizeof v);
  return (has_below_space(v) | has_zero_byte(v ^ (ones * '\\')) | has_zero_byte(v ^ (ones * 0x7f))) == 0;
}

}  // namespace

void append_escaped(std::string* to, const char* text, size_t n) {
  // Bytes that stand for themselves go in runs, not one at a time: decode
  // prints every text through here.
  size_t run = 0;
  for (size_t i = 0; i < n; i++) {
    while (n - i >= sizeof(word) && all_plain(text + i)) i += sizeof(word);
    if (i == n) break;
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c != '\\' && !is_control(c)) continue;
    to->append(text + run, i - run);
    run = i + 1;
    if (c == '\\') {
      to->append("\\\\");
    } else {
      to->append("\\x");
      append_byte_hex(to, c);
    }
  }
  to->append(text + run, n - run);
}

bool read_escaped(const char* in, size_t n, std::string* text, std::string* why) {
  text->clear();
  for (size_t i = 0; i < n; i++) {
    if (in[i] != '\\') {
      text->push_back(in[i]);
      continue;
    }
    if (i + 1 == n) {
      *why = at_character(i) + "a lone backslash ends the text; write a backslash as \\\\";
      return false;
    }
    if (in[i + 1] == '\\') {
      text->push_back('\\');
      i++;
      continue;
    }
    if (in[i + 1] != 'x') {
      *why = at_character(i) + "\\" + std::string(1, in[i + 1]) +
             " is no escape; the escapes are \\\\ and \\xNN";
      return false;
    }
    int high = i + 2 < n ? hex_value(in[i + 2]) : -1;
    int low = i + 3 < n ? hex_value(in[i + 3]) : -1;
    if (high < 0 || low < 0) {
      *why = at_character(i) + "\\x needs two hex digits";
      return false;
    }
    if (high == 0 && low == 0) {
      *why = at_character(i) + "\\x00 cannot be part of a text: it ends at its first zero byte";
      return false;
    }
    text->push_back(static_cast<char>(high << 4 | low));
    i += 3;
  }
  return true;
}

void append_hex(std::string* to, const void* bytes, size_t n) {
  const unsigned char* b = static_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < n; i++) append_byte_hex(to, b[i]);
}

bool read_hex_text(const char* in, size_t n, std::string* text, std::string* why) {
  text->clear();
  if (n % 2 != 0) {
    *why = std::to_string(n) + " hex digits, an odd number: each byte takes two";
    return false;
  }
  size_t first_zero = std::string::npos;
  for (size_t i = 0; i < n; i += 2) {
    int high = hex_value(in[i]), low = hex_value(in[i + 1]);
    if (high < 0 || low < 0) {
      size_t bad = high < 0 ? i : i + 1;
      *why = at_character(bad) + "'" + std::string(1, in[bad]) + "' is not a hex digit";
      return false;
    }
    int byte = high << 4 | low;
    if (byte == 0) {
      if (first_zero == std::string::npos) first_zero = i / 2;
      continue;
    }
    if (first_zero != std::string::npos) {
      *why = "byte " + std::to_string(first_zero + 1) + " is 00 and byte " +
             std::to_string(i / 2 + 1) + " is not: a text ends at its first zero byte";
      return false;
    }
    text->push_back(static_cast<char>(byte));
  }
  return true;
}

void append_json_string(std::string* to, const char* text, size_t n) {
  to->push_back('"');
  for (size_t i = 0; i < n; i++) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      to->push_back('\\');
      to->push_back(static_cast<char>(c));
    } else if (c < 0x20 || c >= 0x7f) {
      to->append("\\u00");
      append_byte_hex(to, c);
    } else {
      to->push_back(static_cast<char>(c));
    }
  }
  to->push_back('"');
}
