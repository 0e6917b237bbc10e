// The forms in which vorla-host shows texts to a person and reads them back.
// Each form has one writer and one reader, and the reader gives back exactly
// what the writer wrote.
//
// escaped: a backslash is "\\", each control byte (0x01-0x1f, 0x7f) "\xNN"
//   with two lowercase hex digits; every other byte stands for itself. The
//   reader also takes "\xNN" in capitals; "\x00", any other character after
//   a backslash and a lone backslash at the end are errors.
// marked: the escaped form with "]" as "\x5d" too, so that it stands inside
//   a marked text "[sx01:...]"; and, for text in UTF-16, every byte that is
//   no part of UTF-8 as "\xNN", so that it is characters all through (a
//   UTF-16 file holds them as UTF-16). read_escaped reads it.
// hex: two hex digits per byte. Reading a text, trailing 00 bytes are padding
//   (a block is its text and zero bytes); a 00 with a nonzero byte after it,
//   an odd count of digits or a non-hex digit is an error.
#ifndef VORLA_HOST_TEXT_FORMS_H
#define VORLA_HOST_TEXT_FORMS_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "failure.h"
#include "secrets.h"

// plain_text_bytes.is[c]: whether c is printable ASCII (0x20 to 0x7e) or a
// tab, the bytes of most texts, which every form shows as themselves but the
// backslash and "]"; one test a byte.
struct plain_text_table {
  bool is[256];
  constexpr plain_text_table() : is() {
    for (int c = 0x20; c < 0x7f; c++) is[c] = true;
    is[static_cast<unsigned char>('\t')] = true;
  }
};
constexpr plain_text_table plain_text_bytes;
inline bool is_plain_text_byte(unsigned char c) { return plain_text_bytes.is[c]; }

// escape_into writes n bytes of text in the escaped form to to, which has
// room for escaped_size_most(n) bytes, and returns the count written.
constexpr size_t escaped_size_most(size_t n) { return 4 * n; }
size_t escape_into(char* to, const char* text, size_t n);


// append_escaped appends n bytes of text in the escaped form.
void append_escaped(std::string* to, const char* text, size_t n);

// append_marked appends n bytes of text in the marked form, UTF-8 all
// through when characters_only is set.
void append_marked(std::string* to, const char* text, size_t n, bool characters_only);

// read_escaped sets *text to the bytes that n characters of the escaped form
// stand for. A fault has the character where it starts as its column, from 1.
failure read_escaped(const char* in, size_t n, clear_text* text);

// append_hex appends n bytes as lowercase hexadecimal digits.
void append_hex(std::string* to, const void* bytes, size_t n);

// read_hex_text sets *text to the text that n hex digits stand for, trailing
// zero bytes dropped.
failure read_hex_text(const char* in, size_t n, clear_text* text);

// form_fault_text is a fault of read_escaped or read_hex_text in words, its
// character first where it has one: "character 3: \q is no escape; ...".
std::string form_fault_text(const failure& f);

// utf8_sequence is the length of the UTF-8 sequence (RFC 3629: no overlong
// forms, no surrogates, nothing past U+10FFFF) that starts t's n > 0 bytes,
// or 0 where none does; *cut is then true when the end cut a sound start
// short.
size_t utf8_sequence(const unsigned char* t, size_t n, bool* cut);

// utf8_code_point is the code point of the k-byte sequence at t that
// utf8_sequence found.
uint32_t utf8_code_point(const unsigned char* t, size_t k);

// append_utf8 appends code point c in UTF-8.
void append_utf8(std::string* to, uint32_t c);

// append_json_string appends n bytes as a JSON string (RFC 8259), quotes
// included: UTF-8 as it is, control characters as \u00XX, and each byte
// that is no part of UTF-8 as \uDCXX, the lone surrogate that Python's
// surrogateescape (PEP 383) gives it, so that os.fsencode gets the bytes back.
void append_json_string(std::string* to, const char* text, size_t n);

// utf16_shown turns a file's bytes, as they come in pieces, into what a
// person's screen can show: a file that begins with a UTF-16 byte-order mark
// becomes its UTF-8 (the mark dropped, a unit that is no part of a
// character as U+FFFD); any other goes as it is. A file sent elsewhere
// than a screen keeps its bytes.
struct utf16_shown {
  int order;                // 0 undecided, 1 little-endian, 2 big-endian, 3 not UTF-16
  unsigned char held[2];    // the bytes of a unit (or of the mark) not yet whole
  size_t held_count;
  uint32_t high;            // a high surrogate waiting for its low half; 0: none
};

// show_utf16 appends to out what n bytes of the file show; end_utf16, at
// the file's end, what was held.
void show_utf16(utf16_shown* s, const char* bytes, size_t n, std::string* out);
void end_utf16(utf16_shown* s, std::string* out);

#endif
