#include "verify.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "base64/b64.h"
#include "secrets.h"
#include "text_forms.h"
#include "token_form.h"

namespace {

constexpr size_t padding_at = token_length - 2;  // the one "="
constexpr size_t not_found = size_t(-1);

const char content_hint[] = " (made with another key, or damaged)";

std::string shown(unsigned char c) {
  char text[16];
  if (c >= 0x21 && c <= 0x7e) {
    snprintf(text, sizeof text, "'%c'", c);
  } else {
    snprintf(text, sizeof text, "byte 0x%02x", c);
  }
  return text;
}

std::string byte_hex(unsigned char c) {
  char text[8];
  snprintf(text, sizeof text, "0x%02x", c);
  return text;
}

// utf8_fault is the start of the first sequence that breaks UTF-8, or
// not_found. A sequence that the end cuts short is allowed when cut_allowed.
size_t utf8_fault(const unsigned char* t, size_t n, bool cut_allowed) {
  for (size_t i = 0; i < n;) {
    if (t[i] < 0x80) {  // most texts are ASCII all through
      i++;
      continue;
    }
    bool cut = false;
    const size_t k = utf8_sequence(t + i, n - i, &cut);
    if (k == 0) return cut && cut_allowed ? not_found : i;
    i += k;
  }
  return not_found;
}

}  // namespace

// token_formed is the rules of token_form_check at one test a character, as
// most tokens pass. Nothing past a shorter text's terminating zero is read.
bool token_formed(const char* token) {
  if (memchr(token, '\0', token_length) != nullptr || token[token_length] != '\0') return false;
  unsigned char codes = 0;
#pragma GCC unroll 8
  for (size_t i = tag_length; i < padding_at; i++) codes |= digit_values.code[static_cast<unsigned char>(token[i])];
  return memcmp(token, token_tag, tag_length) == 0 && token[padding_at + 1] == ']' &&
         in_encode_form(codes, token[padding_at], token[padding_at - 1]);
}

namespace {

// invalid is a check's failure, for why.
failure invalid(std::string why, failure_reason reason) {
  failure f = fail(failure_check, std::move(why));
  f.reason = reason;
  return f;
}
failure unformed(std::string why) { return invalid(std::move(why), reason_token_form); }
failure no_text(std::string why) { return invalid(std::move(why), reason_token_text); }

// plain_text_fits says, at one test a byte, what result_text_check finds of
// the commonest result: a text of printable ASCII (and tab), then zero bytes
// to the end. False where it is anything else, which the full checks read.
bool plain_text_fits(const unsigned char* result, size_t result_size) {
  size_t length = 0;
  while (length < text_limit && is_plain_text_byte(result[length])) length++;
  static const unsigned char zeros[decode_result_size] = {0};
  return result_size <= decode_result_size && result_size >= text_limit &&
         memcmp(result + length, zeros, result_size - length) == 0;
}

}  // namespace

failure token_form_check(const char* token) {
  if (token_formed(token)) return succeeded();
  size_t n = strlen(token);
  if (n != token_length) {
    return unformed(std::to_string(n) + " characters, where a token has " + std::to_string(token_length));
  }
  if (memcmp(token, token_tag, tag_length) != 0) return unformed("does not begin with " VORLA_TOKEN_TAG);
  if (token[token_length - 1] != ']') return unformed("does not end with ]");
  for (size_t i = tag_length; i < padding_at; i++) {
    unsigned char c = static_cast<unsigned char>(token[i]);
    if (is_digit(c)) continue;
    if (c == '=') return unformed("'=' at character " + std::to_string(i + 1) + ", before the last digit");
    return unformed("character " + std::to_string(i + 1) + " (" + shown(c) + ") is not a Base64 digit");
  }
  unsigned char pad = static_cast<unsigned char>(token[padding_at]);
  if (pad != '=') {
    return unformed("character " + std::to_string(padding_at + 1) + " is " + shown(pad) + ", where '=' belongs");
  }
  // 43 digits carry 258 bits; the last two are not part of the 32 bytes, and
  // encode leaves them zero.
  unsigned char last = static_cast<unsigned char>(token[padding_at - 1]);
  if ((digit_value(last) & 3) != 0) {
    return unformed("character " + std::to_string(padding_at) + " (" + shown(last) +
                   ") sets bits past the " VORLA_STRING(VORLA_TEXT_LIMIT) " bytes (damaged, or not made by encode)");
  }
  return succeeded();
}

failure result_text_check(const unsigned char* result, size_t result_size, bool any_bytes) {
  if (plain_text_fits(result, result_size)) return succeeded();
  const void* zero = memchr(result, 0, text_limit);
  size_t length = zero ? size_t(static_cast<const unsigned char*>(zero) - result) : text_limit;
  // Zero bytes to the end of the result after a short text are the evidence
  // that a text check cannot give for a text with control bytes: another
  // key's result ends in so many zeros about once in 2^64.
  size_t padding = 0;
  while (length + padding < text_limit && result[length + padding] == 0) padding++;
  const bool padded = length + padding == text_limit && padding >= padding_evidence;
  for (size_t i = 0; i < length; i++) {
    if ((result[i] < 0x20 && result[i] != '\t') || result[i] == 0x7f) {
      if (padded && any_bytes) break;
      if (padded) {
        return invalid("decodes to a text of " + std::to_string(length) + " bytes with control byte " +
                           byte_hex(result[i]) + " at byte " + std::to_string(i + 1) + ", then " +
                           std::to_string(padding) + " zero bytes: a token of a text with control bytes, which --bytes takes",
                       reason_token_control);
      }
      return no_text("decodes to control byte " + byte_hex(result[i]) + " at byte " + std::to_string(i + 1) +
                     content_hint);
    }
  }
  if (!any_bytes) {
    size_t at = utf8_fault(result, length, length == text_limit);
    if (at != not_found) {
      return no_text("decodes to bytes that are not UTF-8 at byte " + std::to_string(at + 1) + content_hint);
    }
  }
  for (size_t i = length; i < text_limit; i++) {
    if (result[i] != 0) {
      return no_text("decodes to a text of " + std::to_string(length) + " bytes, then nonzero byte " +
                     byte_hex(result[i]) + " at byte " + std::to_string(i + 1) + content_hint);
    }
  }
  static const unsigned char zeros[decode_result_size] = {0};
  if (result_size <= decode_result_size && memcmp(result + text_limit, zeros, result_size - text_limit) == 0) {
    return succeeded();
  }
  for (size_t i = text_limit; i < result_size; i++) {
    if (result[i] != 0) {
      return no_text("the module's block has nonzero byte " + byte_hex(result[i]) + " at byte " +
                     std::to_string(i + 1) + ", past the " VORLA_STRING(VORLA_TEXT_LIMIT) " it decrypts");
    }
  }
  return succeeded();
}

// One failure, returned on every path, so that a valid token (most are)
// costs no copy of it.
failure check_token(const char* token, const codec& c, const char* whose, bool any_bytes, clear_text* text,
                    bool formed) {
  failure checked;
  if (!formed && !token_formed(token)) {
    checked = token_form_check(token);
    return checked;
  }
  char* result = c.decode(token);
  if (result == nullptr) {
    checked = module_returned_null(std::string(whose) + " decode");
    return checked;
  }
  const unsigned char* block = reinterpret_cast<unsigned char*>(result);
  if (!plain_text_fits(block, decode_result_size)) checked = result_text_check(block, decode_result_size, any_bytes);
  if (!failed(checked)) {
    // What the checks pass, encode must make again from the text.
    char* again = c.encode(result);
    if (again == nullptr) {
      checked = module_returned_null(std::string(whose) + " encode");
    } else if (strncmp(again, token, encode_result_size) != 0) {
      checked = invalid("encoding its text gives another token", reason_token_again);
    } else {
      text->assign(result, strnlen(result, text_limit));
    }
    if (again != nullptr) c.release(again);
  }
  release_wiped(c.release, result, text_limit + 1);
  return checked;
}
