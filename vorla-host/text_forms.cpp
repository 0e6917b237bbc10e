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

// at_character is a fault of the form at character i (from 0), its place as
// data.
failure at_character(size_t i, std::string why) {
  failure f = fail(failure_input, std::move(why));
  f.column = i + 1;
  return f;
}

// A machine word of text at a time: a run of bytes that need no escape is
// passed over eight (or four) at once.
typedef uintptr_t word;
constexpr word ones = ~word(0) / 0xff;
constexpr word highs = ones * 0x80;

// plain_bytes has the top bit set of each byte of the word at p that stands
// for itself: any byte of 0x80 and above, and a byte c below it that is not
// a backslash, a control byte or DEL. For such a c, c + 0x60 has its top bit
// clear when c < 0x20, c + 0x01 set when c = 0x7f, and (c ^ 0x5c) + 0x7f
// clear when c = 0x5c, no sum carrying into the next byte.
inline word plain_bytes(const char* p) {
  word v;
  memcpy(&v, p, sizeof v);
  word low = v & ~highs;
  word printable = (low + ones * 0x60) & ((low ^ (ones * '\\')) + ones * 0x7f);
  return v | (printable & ~(low + ones));
}

}  // namespace

namespace {

// escape_byte writes c in the escaped form at out and returns the end.
inline char* escape_byte(char* out, unsigned char c) {
  if (c == '\\') {
    *out++ = '\\';
    *out++ = '\\';
  } else if (is_control(c)) {
    *out++ = '\\';
    *out++ = 'x';
    *out++ = hex_digits[c >> 4];
    *out++ = hex_digits[c & 15];
  } else {
    *out++ = char(c);
  }
  return out;
}

}  // namespace

namespace {

// escape_bytes escapes bytes from to n of text to out and returns the end.
char* escape_bytes(char* out, const char* text, size_t from, size_t n) {
  for (size_t i = from; i < n; i++) out = escape_byte(out, static_cast<unsigned char>(text[i]));
  return out;
}

}  // namespace

size_t escape_into(char* to, const char* text, size_t n) {
  // decode prints every text through here, and most need no escape: the
  // whole words are copied while it is checked that all their bytes stand
  // for themselves, and only if not is everything escaped a byte at a time,
  // over the copy. Nothing past the n bytes is read.
  const size_t words = n / sizeof(word);
  word plain = highs;
  for (size_t k = 0; k < words; k++) {
    plain &= plain_bytes(text + k * sizeof(word));
    memcpy(to + k * sizeof(word), text + k * sizeof(word), sizeof(word));
  }
  const size_t whole = (plain & highs) == highs ? words * sizeof(word) : 0;
  return size_t(escape_bytes(to + whole, text, whole, n) - to);
}

void append_escaped(std::string* to, const char* text, size_t n) {
  size_t at = to->size();
  to->resize(at + escaped_size_most(n));
  to->resize(at + escape_into(&(*to)[at], text, n));
}

failure read_escaped(const char* in, size_t n, clear_text* text) {
  if (memchr(in, '\\', n) == nullptr) {  // the most of texts
    text->assign(in, n);
    return succeeded();
  }
  text->clear();
  auto refuse = [&](size_t i, const std::string& why) { return at_character(i, why); };
  for (size_t i = 0; i < n; i++) {
    if (in[i] != '\\') {
      text->push_back(in[i]);
      continue;
    }
    if (i + 1 == n) return refuse(i, "a lone backslash ends the text; write a backslash as \\\\");
    if (in[i + 1] == '\\') {
      text->push_back('\\');
      i++;
      continue;
    }
    if (in[i + 1] != 'x') {
      return refuse(i, "\\" + std::string(1, in[i + 1]) + " is no escape; the escapes are \\\\ and \\xNN");
    }
    int high = i + 2 < n ? hex_value(in[i + 2]) : -1;
    int low = i + 3 < n ? hex_value(in[i + 3]) : -1;
    if (high < 0 || low < 0) return refuse(i, "\\x needs two hex digits");
    if (high == 0 && low == 0) return refuse(i, "\\x00 cannot be part of a text: it ends at its first zero byte");
    text->push_back(static_cast<char>(high << 4 | low));
    i += 3;
  }
  return succeeded();
}

// marked_plain: the bytes that stand for themselves in the marked form
// whatever the text: printable ASCII but the backslash and "]".
struct marked_plain_table {
  bool is[256];
  constexpr marked_plain_table() : is() {
    for (int c = 0x20; c < 0x7f; c++) is[c] = c != '\\' && c != ']';
  }
};
constexpr marked_plain_table marked_plain;

void append_marked(std::string* to, const char* text, size_t n, bool characters_only) {
  const unsigned char* t = reinterpret_cast<const unsigned char*>(text);
  for (size_t i = 0; i < n; i++) {
    // A run of bytes that stand for themselves, appended as one: one append
    // a byte costs more than the escaping.
    size_t run = i;
    while (run < n && marked_plain.is[t[run]]) run++;
    if (run > i) {
      to->append(text + i, run - i);
      i = run;
      if (i == n) break;
    }
    unsigned char c = t[i];
    if (c >= 0x80 && characters_only) {
      // A character as it is; a byte that is no part of one as \xNN.
      bool cut = false;
      const size_t k = utf8_sequence(t + i, n - i, &cut);
      if (k > 1) {
        to->append(text + i, k);
        i += k - 1;
        continue;
      }
    }
    char out[4];
    if (c == ']' || (characters_only && c >= 0x80)) {
      out[0] = '\\';
      out[1] = 'x';
      out[2] = hex_digits[c >> 4];
      out[3] = hex_digits[c & 15];
      to->append(out, 4);
    } else {
      to->append(out, size_t(escape_byte(out, c) - out));
    }
  }
}

void append_hex(std::string* to, const void* bytes, size_t n) {
  const unsigned char* b = static_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < n; i++) append_byte_hex(to, b[i]);
}

failure read_hex_text(const char* in, size_t n, clear_text* text) {
  text->clear();
  // Every character is a digit before their count means anything.
  for (size_t i = 0; i < n; i++) {
    if (hex_value(in[i]) < 0) {
      return at_character(i, "'" + std::string(1, in[i]) + "' is not a hex digit");
    }
  }
  if (n % 2 != 0) {
    return fail(failure_input, std::to_string(n) + " hex digits, an odd number: each byte takes two");
  }
  size_t first_zero = std::string::npos;
  for (size_t i = 0; i < n; i += 2) {
    int byte = hex_value(in[i]) << 4 | hex_value(in[i + 1]);
    if (byte == 0) {
      if (first_zero == std::string::npos) first_zero = i / 2;
      continue;
    }
    if (first_zero != std::string::npos) {
      return fail(failure_input, "byte " + std::to_string(first_zero + 1) + " is 00 and byte " +
             std::to_string(i / 2 + 1) + " is not: a text ends at its first zero byte");
    }
    text->push_back(static_cast<char>(byte));
  }
  return succeeded();
}

size_t utf8_sequence(const unsigned char* t, size_t n, bool* cut) {
  *cut = false;
  const unsigned c = t[0];
  size_t more;
  unsigned low = 0x80, high = 0xbf;  // the first continuation byte's range
  if (c < 0x80) return 1;
  if (c >= 0xc2 && c <= 0xdf) {
    more = 1;
  } else if (c >= 0xe0 && c <= 0xef) {
    more = 2;
    if (c == 0xe0) low = 0xa0;   // overlong
    if (c == 0xed) high = 0x9f;  // surrogates
  } else if (c >= 0xf0 && c <= 0xf4) {
    more = 3;
    if (c == 0xf0) low = 0x90;   // overlong
    if (c == 0xf4) high = 0x8f;  // past U+10FFFF
  } else {
    return 0;
  }
  for (size_t k = 1; k <= more; k++) {
    if (k == n) {
      *cut = true;
      return 0;
    }
    const unsigned d = t[k];
    if (d < (k == 1 ? low : 0x80) || d > (k == 1 ? high : 0xbf)) return 0;
  }
  return more + 1;
}

void append_utf8(std::string* to, uint32_t c) {
  if (c < 0x80) {
    to->push_back(char(c));
  } else if (c < 0x800) {
    to->push_back(char(0xc0 | c >> 6));
    to->push_back(char(0x80 | (c & 0x3f)));
  } else if (c < 0x10000) {
    to->push_back(char(0xe0 | c >> 12));
    to->push_back(char(0x80 | (c >> 6 & 0x3f)));
    to->push_back(char(0x80 | (c & 0x3f)));
  } else {
    to->push_back(char(0xf0 | c >> 18));
    to->push_back(char(0x80 | (c >> 12 & 0x3f)));
    to->push_back(char(0x80 | (c >> 6 & 0x3f)));
    to->push_back(char(0x80 | (c & 0x3f)));
  }
}

uint32_t utf8_code_point(const unsigned char* t, size_t k) {
  uint32_t c = k == 1 ? t[0] : k == 2 ? t[0] & 0x1f : k == 3 ? t[0] & 0x0f : t[0] & 0x07;
  for (size_t j = 1; j < k; j++) c = c << 6 | (t[j] & 0x3f);
  return c;
}

void append_json_string(std::string* to, const char* text, size_t n) {
  to->push_back('"');
  const unsigned char* t = reinterpret_cast<const unsigned char*>(text);
  for (size_t i = 0; i < n;) {
    const unsigned char c = t[i];
    bool cut = false;
    const size_t k = utf8_sequence(t + i, n - i, &cut);
    if (c == '"' || c == '\\') {
      to->push_back('\\');
      to->push_back(static_cast<char>(c));
    } else if (c < 0x20 || c == 0x7f) {
      to->append("\\u00");
      append_byte_hex(to, c);
    } else if (k == 0) {
      to->append("\\udc");
      append_byte_hex(to, c);
    } else {
      to->append(text + i, k);
      i += k;
      continue;
    }
    i++;
  }
  to->push_back('"');
}

std::string form_fault_text(const failure& f) {
  if (f.column == 0) return what_of(f);
  return "character " + std::to_string(f.column) + ": " + what_of(f);
}

namespace {

constexpr uint32_t replacement_character = 0xfffd;

// show_unit shows one UTF-16 unit, pairing surrogates.
void show_unit(utf16_shown* s, uint32_t unit, std::string* out) {
  if (s->high != 0) {
    const uint32_t high = s->high;
    s->high = 0;
    if (unit >= 0xdc00 && unit <= 0xdfff) {
      append_utf8(out, 0x10000 + ((high - 0xd800) << 10) + (unit - 0xdc00));
      return;
    }
    append_utf8(out, replacement_character);
  }
  if (unit >= 0xd800 && unit <= 0xdbff) {
    s->high = unit;
  } else {
    append_utf8(out, unit >= 0xdc00 && unit <= 0xdfff ? replacement_character : unit);
  }
}

}  // namespace

void show_utf16(utf16_shown* s, const char* bytes, size_t n, std::string* out) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes);
  size_t i = 0;
  while (s->order == 0 && i < n) {
    s->held[s->held_count++] = b[i++];
    if (s->held_count < 2 && s->held[0] >= 0xfe) continue;
    const bool le = s->held_count == 2 && s->held[0] == 0xff && s->held[1] == 0xfe;
    const bool be = s->held_count == 2 && s->held[0] == 0xfe && s->held[1] == 0xff;
    s->order = le ? 1 : be ? 2 : 3;
    if (s->order == 3) out->append(reinterpret_cast<const char*>(s->held), s->held_count);
    s->held_count = 0;
  }
  if (s->order == 3) {
    out->append(bytes + i, n - i);
    return;
  }
  for (; i < n; i++) {
    s->held[s->held_count++] = b[i];
    if (s->held_count < 2) continue;
    s->held_count = 0;
    show_unit(s, s->order == 1 ? uint32_t(s->held[0] | s->held[1] << 8) : uint32_t(s->held[0] << 8 | s->held[1]),
              out);
  }
}

void end_utf16(utf16_shown* s, std::string* out) {
  if (s->order == 0) {
    out->append(reinterpret_cast<const char*>(s->held), s->held_count);
  } else if (s->order != 3 && (s->held_count != 0 || s->high != 0)) {
    append_utf8(out, replacement_character);
  }
  *s = utf16_shown{};
}
