#include "token_scan.h"

#include <errno.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "base64/b64.h"
#include "plugin/bind.h"
#include "secrets.h"
#include "text_forms.h"

namespace {

constexpr size_t piece_size = size_t(1) << 16;

// The most characters the parse reads before it decides, for each thing it
// reads: a token, every payload character a "\/"; a literal opener, "[sx01",
// its backslashes, "/", a form for each of a token's slashes and ":"; a
// marked text, "[sx01/", those forms, ":", the text and "]". In UTF-16 the
// text's characters beyond ASCII are no more units than the bytes it holds.
constexpr size_t most_token_units = token_length + payload_length;
constexpr size_t most_literal_units = tag_length + literal_escapes_most + 1 + payload_length + 1;
constexpr size_t most_mark_units = tag_length + 1 + payload_length + 1 + mark_text_most + 1;
constexpr size_t most_units = std::max({most_token_units, most_literal_units, most_mark_units});
// Its most bytes: in UTF-16 two a character, the zero byte after the last
// one of little-endian text read too. What a piece leaves undecided is
// shorter than this, so it and the next piece fit the buffer.
constexpr size_t most_bytes = 2 * most_units;

// scan_state follows line and column over the bytes passed so far.
struct scan_state {
  uint64_t offset = 0;
  uint64_t line = 1;
  uint64_t column = 1;
};

void advance(scan_state* s, const char* bytes, size_t n) {
  s->offset += n;
  const char* end = bytes + n;
  const char* last = nullptr;
  for (const char* p = bytes; (p = static_cast<const char*>(memchr(p, '\n', size_t(end - p)))) != nullptr; p++) {
    s->line++;
    last = p;
  }
  s->column = last != nullptr ? uint64_t(end - last) : s->column + n;
}

enum parse_result { parse_none, parse_more, parse_token, parse_fault };

// units reads the characters of a possible token at p: one byte each, or in
// UTF-16 one byte each with a zero byte between.
struct units {
  const char* p;
  size_t have;    // bytes there
  size_t stride;  // 1, or 2 for UTF-16
  bool big_endian;  // UTF-16: its high byte before the one p points into
  // unit gives UTF-16 code unit i (i > 0) whole; false when its bytes are
  // not all there yet.
  bool unit(size_t i, uint16_t* value) const {
    const size_t low = i * stride, high = big_endian ? low - 1 : low + 1;
    if (low >= have || high >= have) return false;
    *value = uint16_t(static_cast<unsigned char>(p[high]) << 8 | static_cast<unsigned char>(p[low]));
    return true;
  }
  // at gives character i; false when its bytes are not all there yet, or
  // (in UTF-16) the byte between is not zero, with *broken set.
  bool at(size_t i, char* c, bool* broken) const {
    size_t byte = i * stride;
    if (byte >= have) return false;
    if (stride == 2 && i > 0 && p[byte - 1] != '\0') {
      *broken = true;
      return false;
    }
    *c = p[byte];
    return true;
  }
};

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

// parse reads a token at p in the units given: the 50 characters into t,
// the bytes it takes into *length.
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

// written_text lays out text in the form t stood in.
std::string written_text(const found_token& t, const std::string& text) {
  // Its characters (UTF-8 in text) as UTF-16 code units, laid out as the
  // original stood: from the low byte of the first unit, an ASCII "[", to
  // the low byte of the last, a "]", whose other bytes are the file's.
  std::vector<uint16_t> code_units;
  code_units.reserve(text.size());
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) {
    bool cut = false;
    size_t k = utf8_sequence(p + i, text.size() - i, &cut);
    if (k == 0) k = 1;  // not UTF-8 (never so in a replacement): as the byte it is
    const uint32_t c = k == 1 ? p[i] : utf8_code_point(p + i, k);
    if (c >= 0x10000) {
      code_units.push_back(uint16_t(0xd800 + ((c - 0x10000) >> 10)));
      code_units.push_back(uint16_t(0xdc00 + ((c - 0x10000) & 0x3ff)));
    } else {
      code_units.push_back(uint16_t(c));
    }
    i += k;
  }
  std::string out;
  out.reserve(2 * code_units.size());  // no growth: no copies of a text left
  const bool big = t.form == form_utf16be;
  for (size_t i = 0; i < code_units.size(); i++) {
    const char low = char(code_units[i] & 0xff), high = char(code_units[i] >> 8);
    if (big && i > 0) out.push_back(high);
    out.push_back(low);
    if (!big && i + 1 < code_units.size()) out.push_back(high);
  }
  wipe_bytes(code_units.data(), code_units.size() * sizeof(uint16_t));
  return out;
}

// written_form lays out the 50 characters of token as t stood.
size_t written_form(const found_token& t, char* out) {
  size_t n = 0;
  const size_t stride = t.form == form_bytes ? 1 : 2;
  auto put = [&](char c) {
    if (n > 0 && stride == 2) out[n++] = '\0';
    out[n++] = c;
  };
  for (size_t i = 0; i < token_length; i++) {
    if (t.escaped_slashes && t.token[i] == '/') put('\\');
    put(t.token[i]);
  }
  return n;
}

}  // namespace

bool is_scanned_token(const char* p) {
  if (memcmp(p, token_tag, tag_length) != 0 || p[token_length - 1] != ']') return false;
  for (size_t i = tag_length; i < token_length - 1; i++) {
    if (!in_payload(p[i])) return false;
  }
  return true;
}

// The brackets of each line that a scan for marks passes on, so that a "]"
// that closes no "[" after a mark on its line is seen: "[sx01:pa]ss]" is
// most likely a text with a "]" in it, which seal would cut at the first.
struct bracket_watch {
  bool mark_on_line;
  uint64_t depth;  // "[" not yet closed on the line
  token_place mark_at;
};

// follow passes over n bytes passed on: their line and column, and the
// brackets. True at a "]" that closes nothing, after a mark on its line; the
// brackets are watched no further in these bytes. Most bytes are none of
// "\n", "[" and "]", and one test of a table passes them.
struct watched_bytes {
  bool is[256];
  constexpr watched_bytes() : is() {
    is[static_cast<unsigned char>('\n')] = is[static_cast<unsigned char>('[')] = is[static_cast<unsigned char>(']')] = true;
  }
};
constexpr watched_bytes watched;

bool follow(scan_state* s, bracket_watch* w, const char* bytes, size_t n) {
  s->offset += n;
  bool stray = false;
  uint64_t column = s->column;
  for (size_t i = 0; i < n; i++) {
    const char c = bytes[i];
    column++;
    if (!watched.is[static_cast<unsigned char>(c)]) continue;
    if (c == '\n') {
      s->line++;
      column = 1;
    }
    if (stray) continue;
    if (c == '\n') {
      w->mark_on_line = false;
      w->depth = 0;
    } else if (c == '[') {
      w->depth++;
    } else if (w->depth == 0 && w->mark_on_line) {
      stray = true;
    } else if (w->depth > 0) {
      w->depth--;
    }
  }
  s->column = column;
  return stray;
}

// utf16_order tells the byte order of UTF-16 text in a stream: that of its
// byte order mark, where it starts with one; else that of where a character
// stands in the stream with its tokens in place (what view reads and seal
// writes), little-endian text's at even offsets, big-endian text's at odd
// ones. Never from where a character stands in seal's input, where marks of
// other lengths than their tokens' have moved it.
struct utf16_order {
  unsigned char head[2];
  size_t head_have;  // of the stream's first two bytes
};

void note_head(utf16_order* o, const char* bytes, size_t n) {
  for (size_t i = 0; i < n && o->head_have < 2; i++) o->head[o->head_have++] = static_cast<unsigned char>(bytes[i]);
}

// big_endian_at says whether UTF-16 text at offset (in the stream with its
// tokens in place) is big-endian. Text at offset 2 or later has the
// stream's first two bytes before it; text before that has no mark.
bool big_endian_at(const utf16_order& o, uint64_t offset) {
  if (offset >= 2 && o.head[0] == 0xfe && o.head[1] == 0xff) return true;
  if (offset >= 2 && o.head[0] == 0xff && o.head[1] == 0xfe) return false;
  return offset % 2 == 1;
}

void append_mark_opener(std::string* to, const found_token& t, size_t escapes) {
  if (escapes == 0 && !t.escaped_slashes) {
    to->append(VORLA_TOKEN_TAG ":", tag_length + 1);  // the mark of most tokens: one append
    return;
  }
  to->append(token_tag).append(escapes, '\\');
  if (t.escaped_slashes) to->append("/").append(t.slash_forms);
  to->push_back(':');
}

namespace {

// scanner is one scan across its pieces: where it reads and writes, the
// buffer, and what it follows of the stream (its place, the brackets, the
// byte order of UTF-16).
struct scanner {
  token_handler handle;
  write_fn write;
  void* context;
  bool marks;
  char* base;        // the buffer: what a piece left undecided, then the next piece
  size_t have;       // bytes in it
  bool at_end;
  scan_state state;  // the place of the buffer's start
  found_token t;
  found_token stray;  // a stray "]" after a mark, for the handler
  bracket_watch brackets;
  utf16_order order;
  uint64_t written_total;  // bytes handed to write
  char written[most_bytes];
  char original[token_length];
};

inline bool put(scanner* s, const char* bytes, size_t n) {
  s->written_total += n;
  return s->write(s->context, bytes, n);
}

// pass_on writes bytes that are no token or mark and passes over them; a
// stray "]" after a mark (or a token, which view shows as one) goes to the
// handler, at the mark's place.
inline bool pass_on(scanner* s, const char* bytes, size_t n) {
  if (!put(s, bytes, n)) return false;
  return !(follow(&s->state, &s->brackets, bytes, n) && !s->handle(s->context, &s->stray, s->brackets.mark_at));
}

// find_at reads what begins at the "[" at offset at of the buffer (done:
// what is passed on before it): a token or mark, as bytes or UTF-16, of
// *length bytes.
inline parse_result find_at(scanner* s, size_t at, size_t done, size_t* length) {
  found_token& t = s->t;
  const size_t left = s->have - at;
  // Seal writes the stream with its tokens in place; the others read it.
  const bool big = big_endian_at(s->order, (s->marks ? s->written_total : s->state.offset) + (at - done));
  t.form = form_bytes;
  if (plain_token(s->base + at, left, &t, length) || (s->marks && plain_mark(s->base + at, left, &t, length))) {
    return parse_token;
  }
  parse_result found = parse_none;
  for (size_t stride = 1; stride <= 2 && found == parse_none; stride++) {
    t.form = stride == 1 ? form_bytes : big ? form_utf16be : form_utf16le;
    found = parse(units{s->base + at, left, stride, big}, s->at_end, s->marks, &t, length);
  }
  return found;
}

// note_brackets notes what a token or mark found as bytes leaves open on
// its line: a literal's "]" still to come, or a mark a stray "]" follows.
inline void note_brackets(scanner* s, const token_place& place) {
  if (s->t.literal) {
    s->brackets.depth++;
  } else if (s->t.marked || !s->marks) {
    s->brackets.mark_on_line = true;
    s->brackets.mark_at = place;
  }
}

// put_found writes what the handler left of the token or mark of length
// bytes at offset at: its replacement, or it as it was.
inline bool put_found(scanner* s, size_t at, size_t length) {
  const found_token& t = s->t;
  if (!t.replacement.empty() && t.form == form_bytes) return put(s, t.replacement.data(), t.replacement.size());
  if (!t.replacement.empty()) {
    std::string laid_out = written_text(t, t.replacement);
    const bool written_out = put(s, laid_out.data(), laid_out.size());
    wipe_string(&laid_out);
    return written_out;
  }
  // A token the handler left is passed on byte for byte, however its
  // slashes were written.
  const bool unchanged = t.marked || t.literal || memcmp(t.token, s->original, token_length) == 0;
  const size_t n = unchanged ? length : written_form(t, s->written);
  return put(s, unchanged ? s->base + at : s->written, n);
}

// scan_buffer scans what the buffer holds, handing each token or mark to
// the handler and passing on the rest; *keep_from is the start of what
// stays for the next piece. False where the handler or write stopped it.
inline bool scan_buffer(scanner* s, size_t* keep_from) {
  size_t done = 0;  // bytes of the buffer passed on
  size_t from = 0;  // where to look for the next "["
  for (;;) {
    const char* bracket = static_cast<const char*>(memchr(s->base + from, '[', s->have - from));
    if (bracket == nullptr) {
      *keep_from = s->have;
      break;
    }
    const size_t at = size_t(bracket - s->base);
    size_t length = 0;
    const parse_result found = find_at(s, at, done, &length);
    if (found == parse_more) {
      // Perhaps a token that the next piece completes.
      *keep_from = at;
      break;
    }
    if (found == parse_none) {
      from = at + 1;
      continue;
    }
    if (!pass_on(s, s->base + done, at - done)) return false;
    done = at;
    memcpy(s->original, s->t.token, token_length);
    const token_place place{s->state.offset, s->state.line, s->state.column};
    if (!s->handle(s->context, &s->t, place)) return false;
    if (s->t.form == form_bytes && found == parse_token) note_brackets(s, place);
    if (found == parse_fault) {
      from = at + 1;  // passed on as it is
      continue;
    }
    if (!put_found(s, at, length)) return false;
    if (s->t.form == form_bytes) {
      // A token, mark or opener as bytes holds no line ending.
      s->state.offset += length;
      s->state.column += length;
    } else {
      advance(&s->state, s->base + at, length);
    }
    done = from = at + length;
  }
  return pass_on(s, s->base + done, *keep_from - done);
}

}  // namespace

failure scan_tokens(read_fn read, void* source, token_handler handle, write_fn write, void* context,
                    bool marks) {
  static_assert(piece_size > most_bytes, "a piece holds a token");
  std::string buffer(most_bytes + piece_size, '\0');
  scanner s{handle, write, context, marks, &buffer[0], 0, false, {}, {}, {}, {false, 0, {0, 0, 0}}, {{0, 0}, 0}, 0,
            {}, {}};
  // What passes through may be texts in the clear (seal reads them, view
  // writes them): the buffer and the last replacement go wiped.
  secrets_wiped wiped{{&buffer, &s.t.mark, &s.t.replacement}};
  s.t.mark.reserve(mark_text_most + 4);  // no growth (a UTF-8 character past the bound too), no copies left
  s.stray.marked = marks;
  s.stray.stray_bracket = true;
  s.stray.fault = marks ? "a ']' follows the marked text on its line, with no '[' before it"
                        : "a ']' follows the token on its line, with no '[' before it";
  while (!s.at_end) {
    // Never past the buffer, whatever a piece left undecided.
    long got = read(source, s.base + s.have, buffer.size() - s.have);
    if (got < 0) return fail(failure_input, "cannot read", errno_cause(errno));
    if (got == 0) s.at_end = true;
    note_head(&s.order, s.base + s.have, size_t(got));
    s.have += size_t(got);
    size_t keep_from;
    if (!scan_buffer(&s, &keep_from)) return scan_halted();
    memmove(s.base, s.base + keep_from, s.have - keep_from);
    s.have -= keep_from;
  }
  return succeeded();
}
