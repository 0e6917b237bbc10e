// What a token is, as the module documents it in plugin/bind.h and base64/
// b64.h: "[sx01", 44 characters of Base64 (RFC 4648 section 4, the last "="),
// "]". Every piece of vorla-host takes the sizes and digits from here.
#ifndef VORLA_HOST_TOKEN_FORM_H
#define VORLA_HOST_TOKEN_FORM_H

#include <stddef.h>

#include "base64/b64.h"
#include "plugin/bind.h"

// VORLA_STRING spells a number of bind.h in a text: "44".
#define VORLA_STRING_OF(x) #x
#define VORLA_STRING(x) VORLA_STRING_OF(x)

constexpr char token_tag[] = VORLA_TOKEN_TAG;
constexpr size_t tag_length = sizeof token_tag - 1;
constexpr size_t payload_length = VORLA_TOKEN_PAYLOAD_LENGTH;
constexpr size_t token_length = VORLA_TOKEN_LENGTH;
static_assert(tag_length + payload_length + 1 == token_length, "the tag, the payload and \"]\"");
constexpr size_t text_limit = VORLA_TEXT_LIMIT;
constexpr size_t encode_result_size = VORLA_ENCODE_RESULT_SIZE;
constexpr size_t decode_result_size = VORLA_DECODE_RESULT_SIZE;

// digit_values.code[c] is the value of Base64 digit c (0 to 63), as
// b64_value gives it, digit_pad for "=" and not_payload for any other byte:
// each test a scan makes of a byte is one comparison. A table built from the
// alphabet when compiled, since vorla-host links none of the module's code;
// each file has its copy, its address known there.
constexpr unsigned char digit_pad = 64;
constexpr unsigned char not_payload = 0x80;
struct digit_table {
  unsigned char code[256];
  constexpr digit_table() : code() {
    const char digits[] = B64_ALPHABET;
    for (int c = 0; c < 256; c++) code[c] = not_payload;
    for (int v = 0; v < 64; v++) code[static_cast<unsigned char>(digits[v])] = static_cast<unsigned char>(v);
    code[static_cast<unsigned char>('=')] = digit_pad;
  }
};
constexpr digit_table digit_values;

// in_payload says whether c may stand in a token's payload: a digit or "=".
inline bool in_payload(char c) { return (digit_values.code[static_cast<unsigned char>(c)] & not_payload) == 0; }

// is_digit says whether c is a Base64 digit, and digit_value gives its value.
inline bool is_digit(unsigned char c) { return digit_values.code[c] < digit_pad; }
inline unsigned digit_value(unsigned char c) { return digit_values.code[c]; }

// in_encode_form says, from what a reader of a token of payload characters
// found, whether it has the form encode makes: digit_codes the digit codes
// of characters 6 to 48 ORed (none "=", none outside the alphabet), pad
// character 49 ("="), last_digit character 48, whose bits past the 32
// bytes encode leaves zero.
inline bool in_encode_form(unsigned char digit_codes, char pad, char last_digit) {
  return (digit_codes & (digit_pad | not_payload)) == 0 && pad == '=' &&
         (digit_value(static_cast<unsigned char>(last_digit)) & 3) == 0;
}

#endif
