#include "token_scan.h"

#include <errno.h>
#include <string.h>

#include "base64/b64.h"
#include "plugin/bind.h"
#include "secrets.h"

namespace {

const char tag[] = VORLA_TOKEN_TAG;
constexpr size_t tag_length = sizeof tag - 1;
constexpr size_t payload_length = scanned_token_length - tag_length - 1;
constexpr size_t piece_size = size_t(1) << 16;
// The most characters a token takes: every payload character a "\/".
constexpr size_t most_units = scanned_token_length + payload_length;
// Its most bytes, or a marked text's: in UTF-16 a zero byte between each two
// characters. The zero bytes before the first and after the last are not
// part of it, so one reading serves both byte orders.
constexpr size_t most_mark_units = sizeof(VORLA_TOKEN_TAG "/:]") - 1 + mark_text_most;
constexpr size_t most_bytes = 2 * (most_units > most_mark_units ? most_units : most_mark_units) - 1;

static_assert(sizeof(VORLA_TOKEN_TAG) - 1 + 44 + 1 == scanned_token_length, "the token's length");

// in_payload[c] is true for the Base64 alphabet and "=".
struct payload_table {
  bool in_payload[256];
  constexpr payload_table() : in_payload() {
    const char digits[] = B64_ALPHABET "=";
    for (size_t i = 0; i + 1 < sizeof digits; i++) in_payload[static_cast<unsigned char>(digits[i])] = true;
  }
};
constexpr payload_table payload;

bool in_payload(char c) { return payload.in_payload[static_cast<unsigned char>(c)]; }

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
  if (k == scanned_token_length) return "no ']' at the 50th character: longer than a token";
  if (c == '\n' || c == '\r') return "a line ending breaks it";
  return "a character other than a Base64 digit or '=' breaks it";
}

// parse_mark reads the marked text after an opening tag and its ":".
parse_result parse_mark(const units& u, size_t first, bool at_end, found_token* t, size_t* length) {
  t->marked = true;
  t->mark.clear();
  char c = 0;
  for (size_t unit = first;; unit++) {
    bool broken = false;
    if (!u.at(unit, &c, &broken)) {
      if (!broken && !at_end) return parse_more;
      t->fault = broken ? "it is not UTF-16 text all through" : "the input ends within the marked text";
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

// The most backslashes a literal opener takes.
constexpr size_t literal_escapes_most = 16;

// parse_literal reads a literal opener after the tag: backslashes, then ":"
// or "/:"; parse_none where there is none.
parse_result parse_literal(const units& u, bool at_end, found_token* t, size_t* length) {
  char c = 0;
  size_t unit = tag_length, escapes = 0;
  for (;; unit++) {
    bool broken = false;
    if (!u.at(unit, &c, &broken)) return broken || at_end ? parse_none : parse_more;
    if (c != '\\' || escapes == literal_escapes_most) break;
    escapes++;
  }
  bool slash = false;
  if (c == '/') {
    bool broken = false;
    if (!u.at(++unit, &c, &broken)) return broken || at_end ? parse_none : parse_more;
    slash = true;
  }
  if (c != ':') return parse_none;
  t->literal = true;
  t->literal_escapes = escapes;
  t->escaped_slashes = slash;
  t->fault = fault_text(tag_length + 1, escapes > 0 ? '\\' : slash ? '/' : ':', false);
  *length = unit * u.stride + 1;
  return parse_token;
}

// parse reads a token at p in the units given: the 50 characters into t,
// the bytes it takes into *length.
parse_result parse(const units& u, bool at_end, bool marks, found_token* t, size_t* length) {
  char c = 0;
  bool broken = false;
  for (size_t i = 0; i < tag_length; i++) {
    if (!u.at(i, &c, &broken)) return broken || at_end ? parse_none : parse_more;
    if (c != tag[i]) return parse_none;
  }
  memcpy(t->token, tag, tag_length);
  t->escaped_slashes = false;
  t->fault = nullptr;
  t->marked = false;
  t->literal = false;
  t->literal_escapes = 0;
  t->replacement.clear();
  const parse_result literal = parse_literal(u, at_end, t, length);
  if (literal == parse_more) return parse_more;
  if (literal == parse_token && (!marks || t->literal_escapes > 0)) return parse_token;
  t->literal = false;
  t->fault = nullptr;
  t->escaped_slashes = false;
  if (marks) {
    // ":" or "/:" after the tag.
    char second = 0;
    broken = false;
    if (!u.at(tag_length, &c, &broken)) {
      if (!broken && !at_end) return parse_more;
    } else if (c == ':') {
      return parse_mark(u, tag_length + 1, at_end, t, length);
    } else if (c == '/') {
      if (!u.at(tag_length + 1, &second, &broken)) {
        if (!broken && !at_end) return parse_more;
      } else if (second == ':') {
        t->escaped_slashes = true;
        return parse_mark(u, tag_length + 2, at_end, t, length);
      }
    }
  }
  size_t unit = tag_length;
  for (size_t k = tag_length; k < scanned_token_length; k++, unit++) {
    broken = false;
    if (!u.at(unit, &c, &broken)) {
      if (!broken && !at_end) return parse_more;
      t->fault = broken ? "it is not UTF-16 text all through" : fault_text(k + 1, c, true);
      return parse_fault;
    }
    if (c == '\\' && k + 1 < scanned_token_length) {
      // JSON's "\/" is a "/".
      char next = 0;
      if (!u.at(unit + 1, &next, &broken)) {
        if (!broken && !at_end) return parse_more;
      } else if (next == '/') {
        t->escaped_slashes = true;
        t->token[k] = '/';
        unit++;
        continue;
      }
    }
    const bool last = k + 1 == scanned_token_length;
    if (last ? c != ']' : !in_payload(c)) {
      t->fault = fault_text(k + 1, c, false);
      return parse_fault;
    }
    t->token[k] = c;
  }
  t->token[scanned_token_length] = '\0';
  *length = (unit - 1) * u.stride + 1;
  return parse_token;
}

// written_text lays out text in the form t stood in.
std::string written_text(const found_token& t, const std::string& text) {
  if (t.form == form_bytes) return text;
  std::string out;
  out.reserve(2 * text.size());  // no growth: no copies of a text left
  for (size_t i = 0; i < text.size(); i++) {
    if (i > 0) out.push_back('\0');
    out.push_back(text[i]);
  }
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
  for (size_t i = 0; i < scanned_token_length; i++) {
    if (t.escaped_slashes && t.token[i] == '/') put('\\');
    put(t.token[i]);
  }
  return n;
}

}  // namespace

bool is_scanned_token(const char* p) {
  if (memcmp(p, tag, tag_length) != 0 || p[scanned_token_length - 1] != ']') return false;
  for (size_t i = tag_length; i < scanned_token_length - 1; i++) {
    if (!in_payload(p[i])) return false;
  }
  return true;
}

std::string literal_opener(const found_token& t, size_t escapes) {
  return tag + std::string(escapes, '\\') + (t.escaped_slashes ? "/:" : ":");
}

scan_result scan_tokens(read_fn read, void* source, token_handler handle, write_fn write,
                        void* context, bool marks, int* read_error) {
  // The buffer holds what a piece left undecided (the start of a possible
  // token, fewer than most_bytes) and the next piece.
  static_assert(piece_size > most_bytes, "a piece holds a token");
  std::string buffer(most_bytes + piece_size, '\0');
  char* base = &buffer[0];
  size_t have = 0;
  bool at_end = false;
  scan_state state;
  found_token t;
  // What passes through may be texts in the clear (seal reads them, view
  // writes them): the buffer and the last replacement go wiped.
  secrets_wiped wiped{{&buffer, &t.mark, &t.replacement}};
  t.mark.reserve(mark_text_most + 1);  // no growth, no copies left
  char written[most_bytes];
  char original[scanned_token_length];
  while (!at_end) {
    long got = read(source, base + have, piece_size);
    if (got < 0) {
      if (read_error != nullptr) *read_error = errno;
      return scan_read_failed;
    }
    if (got == 0) at_end = true;
    have += size_t(got);

    size_t done = 0;   // bytes of the buffer passed on
    size_t from = 0;   // where to look for the next "["
    size_t keep_from;  // the start of what stays for the next piece
    for (;;) {
      const char* bracket = static_cast<const char*>(memchr(base + from, '[', have - from));
      if (bracket == nullptr) {
        keep_from = have;
        break;
      }
      size_t at = size_t(bracket - base);
      parse_result found = parse_none;
      size_t length = 0;
      for (size_t stride = 1; stride <= 2 && found == parse_none; stride++) {
        t.form = stride == 1 ? form_bytes : form_utf16le;
        found = parse(units{base + at, have - at, stride}, at_end, marks, &t, &length);
      }
      if (found == parse_more) {
        // Perhaps a token that the next piece completes.
        keep_from = at;
        break;
      }
      if (found == parse_none) {
        from = at + 1;
        continue;
      }
      if (!write(context, base + done, at - done)) return scan_write_failed;
      advance(&state, base + done, at - done);
      done = at;
      // UTF-16 text from its start puts each character of a little-endian
      // file at an even offset, of a big-endian one at an odd one.
      if (t.form == form_utf16le && state.offset % 2 == 1) t.form = form_utf16be;
      memcpy(original, t.token, scanned_token_length);
      if (!handle(context, &t, token_place{state.offset, state.line, state.column})) return scan_stopped;
      if (found == parse_fault) {
        from = at + 1;  // passed on as it is
        continue;
      }
      if (!t.replacement.empty()) {
        std::string laid_out = written_text(t, t.replacement);
        const bool written_out = write(context, laid_out.data(), laid_out.size());
        wipe_string(&laid_out);
        if (!written_out) return scan_write_failed;
      } else {
        // A token the handler left is passed on byte for byte, however its
        // slashes were written.
        const bool unchanged = t.marked || t.literal || memcmp(t.token, original, scanned_token_length) == 0;
        size_t n = unchanged ? length : written_form(t, written);
        if (!write(context, unchanged ? base + at : written, n)) return scan_write_failed;
      }
      advance(&state, base + at, length);
      done = from = at + length;
    }
    if (!write(context, base + done, keep_from - done)) return scan_write_failed;
    advance(&state, base + done, keep_from - done);
    memmove(base, base + keep_from, have - keep_from);
    have -= keep_from;
  }
  return scan_ended;
}
