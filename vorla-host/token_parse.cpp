// The parser under scan_tokens, as token_parse.h tells.
#include "token_parse.h"

#include <string.h>

#include <string>

#include "text_forms.h"
#include "token_form.h"

namespace {


// fault_text is why the characters after an opening tag are no token:
// character k (from 1) is c, or the input ends.
const char* fault_text(size_t k, char c, bool ended) {
  if (ended) return "the input ends within it";
  if (c == ']') return "']' comes before the 50th character: shorter than a token";
  if (k == token_length) return "no ']' at the 50th character: longer than a token";
  if (c == '\n' || c == '\r') return "a line ending breaks it";
  return "a character other than a Base64 digit or '=' breaks it";
}

// utf16_character reads the character at unit i of a UTF-16 mark, a
// surrogate pair too, as its UTF-8 onto mark; *taken is its units.
parse_result utf16_character(const units& u, size_t i, bool at_end, found_token* t, size_t* taken) {
  uint16_t first = 0, second = 0;
  if (!u.unit(i, &first)) return at_end ? parse_fault : parse_more;
  uint32_t c = first;
  *taken = 1;
  if (first >= 0xd800 && first <= 0xdbff) {
    if (!u.unit(i + 1, &second)) return at_end ? parse_fault : parse_more;
    if (second < 0xdc00 || second > 0xdfff) return parse_fault;
    c = 0x10000 + (uint32_t(first - 0xd800) << 10 | uint32_t(second - 0xdc00));
    *taken = 2;
  } else if (first >= 0xdc00 && first <= 0xdfff) {
    return parse_fault;
  }
  append_utf8(&t->mark, c);
  return parse_token;
}

// no_token ends the parse of a token whose character k, c, stands where a
// token has none.
parse_result no_token(found_token* t, size_t k, char c) {
  t->fault = fault_text(k + 1, c, false);
  return parse_fault;
}

// parse_mark reads the marked text after an opening tag and its ":". In
// UTF-16 text its characters are taken as the UTF-8 they stand for.
static_assert(mark_text_most == 1024, "the faults of parse_mark and parse_opener name the most");
parse_result parse_mark(const units& u, size_t first, bool at_end, found_token* t, size_t* length) {
  t->marked = true;
  t->mark.clear();
  char c = 0;
  for (size_t unit = first;; unit++) {
    bool got = true;
    if (u.stride == 2) {
      uint16_t value = 0;
      got = u.unit(unit, &value);
      if (got && value >= 0x80) {
        // A character beyond ASCII: a whole UTF-16 code unit, or two.
        size_t taken = 0;
        const parse_result r = utf16_character(u, unit, at_end, t, &taken);
        if (r == parse_more) return parse_more;
        if (r == parse_fault) {
          t->fault = "a lone UTF-16 surrogate in the marked text";
          return parse_fault;
        }
        if (t->mark.size() > mark_text_most) {
          t->fault = "no ']' ends the marked text within 1024 characters";
          return parse_fault;
        }
        unit += taken - 1;
        continue;
      }
      c = char(value);
    } else {
      bool broken = false;
      got = u.at(unit, &c, &broken);
    }
    if (!got) {
      if (!at_end) return parse_more;
      t->fault = "the input ends within the marked text";
      return parse_fault;
    }
    if (c == ']') {
      *length = unit * u.stride + 1;
      return parse_token;
    }
    if (c == '\n' || c == '\r') {
      t->fault = "a line ending breaks the marked text (write it as \\x0a or \\x0d)";
      return parse_fault;
    }
    if (t->mark.size() == mark_text_most) {
      t->fault = "no ']' ends the marked text within 1024 characters";
      return parse_fault;
    }
    t->mark.push_back(c);
  }
}

// parse_opener reads what may follow the tag of a mark: backslashes (a
// literal opener's), then ":", or "/" with the form of each slash ("1" for
// "\/", "0" for "/", none: all "\/") and ":"; parse_none where that is not
// there. *next is the unit after the ":".
parse_result parse_opener(const units& u, bool at_end, found_token* t, size_t* next) {
  char c = 0;
  size_t unit = tag_length, escapes = 0;
  auto get = [&](size_t i) {
    bool broken = false;
    if (u.at(i, &c, &broken)) return parse_token;
    return broken || at_end ? parse_none : parse_more;
  };
  parse_result r;
  for (;; unit++) {
    if ((r = get(unit)) != parse_token) return r;
    if (c != '\\' || escapes == literal_escapes_most) break;
    escapes++;
  }
  t->slash_forms.clear();
  bool slash = false;
  if (c == '/') {
    slash = true;
    for (;;) {
      if ((r = get(++unit)) != parse_token) return r;
      if ((c != '0' && c != '1') || t->slash_forms.size() == payload_length) break;
      t->slash_forms.push_back(c);
    }
  }
  if (c != ':') return parse_none;
  t->literal_escapes = escapes;
  t->escaped_slashes = slash;
  *next = unit + 1;
  return parse_token;
}

}  // namespace

// begin_found starts t as a whole token or mark found after the tag, as
// every reader of one does: none of the kinds a reader then tells.
void begin_found(found_token* t) {
  t->escaped_slashes = false;
  t->fault = nullptr;
  t->formed = false;
  t->marked = false;
  t->literal = false;
  t->literal_escapes = 0;
  t->stray_bracket = false;
  t->text_continues = false;
  t->continued_by = '\0';
  t->replacement.clear();
}

// plain_token reads the commonest thing a scan finds, a token as bytes with
// its slashes as they are, as parse would: true with t and *length set as
// parse sets them, false where the bytes at p (have of them) are anything
// else (an escaped slash, no token, or not all there yet), which parse then
// reads. No opener is so formed: its ":" is no digit.
bool plain_token(const char* p, size_t have, found_token* t, size_t* length) {
  if (have < token_length || memcmp(p, token_tag, tag_length) != 0 || p[token_length - 1] != ']') return false;
  // The digits before the "=" apart: whether the token has encode's form
  // comes with the same reading.
  constexpr size_t pad_at = token_length - 2;
  unsigned char digits = 0;
#pragma GCC unroll 4
  for (size_t k = tag_length; k < pad_at; k++) digits |= digit_values.code[static_cast<unsigned char>(p[k])];
  if (((digits | digit_values.code[static_cast<unsigned char>(p[pad_at])]) & not_payload) != 0) {
    return false;  // a backslash is no digit either
  }
  size_t slashes = 0;
  const char* const end = p + token_length - 1;
  for (const char* q = p + tag_length; (q = static_cast<const char*>(memchr(q, '/', size_t(end - q)))) != nullptr; q++) {
    slashes++;
  }
  memcpy(t->token, p, token_length);
  t->token[token_length] = '\0';
  begin_found(t);
  t->formed = in_encode_form(digits, p[pad_at], p[pad_at - 1]);
  t->slash_forms.clear();
  if (slashes > 0) t->slash_forms.assign(slashes, '0');
  *length = token_length;
  return true;
}

// plain_mark reads a marked text as bytes with no slash forms, "[sx01:"
// TEXT "]", as parse reads it where the scan looks for marks: true with t
// and *length set as parse sets them, false where the bytes at p (have of
// them) are anything else, which parse then reads.
bool plain_mark(const char* p, size_t have, found_token* t, size_t* length) {
  constexpr size_t text_at = tag_length + 1;
  if (have <= text_at || memcmp(p, token_tag, tag_length) != 0 || p[tag_length] != ':') return false;
  // Its "]" within the most characters a mark holds and the one after.
  const size_t look = std::min(have - text_at, mark_text_most + 1);
  const char* end = static_cast<const char*>(memchr(p + text_at, ']', look));
  if (end == nullptr) return false;
  const size_t n = size_t(end - (p + text_at));
  if (memchr(p + text_at, '\n', n) != nullptr || memchr(p + text_at, '\r', n) != nullptr) return false;
  memcpy(t->token, token_tag, tag_length);
  begin_found(t);
  t->marked = true;
  t->slash_forms.clear();
  t->mark.assign(p + text_at, n);
  *length = text_at + n + 1;
  return true;
}

namespace {

// parse_digits reads the rest of a token after its tag, from the tag's end
// on: its digits (JSON's "\/" a "/"), its "=" and "]", as *unit units.
parse_result parse_digits(const units& u, bool at_end, found_token* t, size_t* unit) {
  char c = 0;
  bool broken = false;
  t->slash_forms.clear();  // what a token's digits gave the opener's search
  *unit = tag_length;
  for (size_t k = tag_length; k < token_length; k++, ++*unit) {
    broken = false;
    if (!u.at(*unit, &c, &broken)) {
      if (!broken && !at_end) return parse_more;
      t->fault = broken ? "it is not UTF-16 text all through" : fault_text(k + 1, c, true);
      return parse_fault;
    }
    if (c == '\\' && k + 1 < token_length) {
      // JSON's "\/" is a "/".
      char next = 0;
      if (!u.at(*unit + 1, &next, &broken)) {
        if (!broken && !at_end) return parse_more;
      } else if (next == '/') {
        t->escaped_slashes = true;
        t->slash_forms.push_back('1');
        t->token[k] = '/';
        ++*unit;
        continue;
      }
    }
    if (k + 1 < token_length) {
      if (!in_payload(c)) return no_token(t, k, c);
    } else if (c != ']') {
      return no_token(t, k, c);
    }
    if (c == '/') t->slash_forms.push_back('0');
    t->token[k] = c;
  }
  return parse_token;
}

// little_endian_end checks that a little-endian token's "]" is a whole code
// unit, its zero byte after it, as a mark's is read: what view shows, seal
// takes back.
parse_result little_endian_end(const units& u, bool at_end, found_token* t, size_t length) {
  if (length >= u.have) {
    if (!at_end) return parse_more;
    t->fault = fault_text(token_length, ']', true);
    return parse_fault;
  }
  if (u.p[length] != '\0') {
    t->fault = "it is not UTF-16 text all through";
    return parse_fault;
  }
  return parse_token;
}

}  // namespace

// parse reads a token at p in the units given: the 50 characters into t,
// the bytes it takes into *length.
parse_result parse(const units& u, bool at_end, bool marks, found_token* t, size_t* length) {
  char c = 0;
  bool broken = false;
  for (size_t i = 0; i < tag_length; i++) {
    if (!u.at(i, &c, &broken)) return broken || at_end ? parse_none : parse_more;
    if (c != token_tag[i]) return parse_none;
  }
  memcpy(t->token, token_tag, tag_length);
  begin_found(t);
  size_t after = 0;
  // An opener starts with one of these; a token's first digit is seldom "/".
  char first = 0;
  broken = false;
  const bool may_open = !u.at(tag_length, &first, &broken) || first == '\\' || first == '/' || first == ':';
  const parse_result opener = may_open ? parse_opener(u, at_end, t, &after) : parse_none;
  if (opener == parse_more) return parse_more;
  if (opener == parse_token) {
    if (marks && t->literal_escapes == 0) return parse_mark(u, after, at_end, t, length);
    // Not a mark here: a literal opener, no token either.
    t->literal = true;
    t->fault = fault_text(tag_length + 1, t->literal_escapes > 0 ? '\\' : t->escaped_slashes ? '/' : ':', false);
    *length = (after - 1) * u.stride + 1;
    return parse_token;
  }
  size_t unit = tag_length;
  const parse_result digits = parse_digits(u, at_end, t, &unit);
  if (digits != parse_token) return digits;
  t->token[token_length] = '\0';
  *length = (unit - 1) * u.stride + 1;
  return u.stride == 2 && !u.big_endian ? little_endian_end(u, at_end, t, *length) : parse_token;
}
