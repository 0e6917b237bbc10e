#include "token_scan.h"

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "base64/b64.h"
#include "plugin/bind.h"
#include "secrets.h"
#include "text_forms.h"
#include "token_parse.h"
#include "system/memory.h"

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
// one of little-endian text read too; a mark as bytes and what the scan
// looks at after it. What a piece leaves undecided is shorter than this, so
// it and the next piece fit the buffer.
constexpr size_t most_bytes = std::max(2 * most_units, most_mark_units + stray_bracket_reach);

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

// A "]" that closes no "[" of its line, after a mark, is most likely a "]"
// of the mark's text, which ended the mark there: "[sx01:pa]ss]". The scan
// decides it at the mark, from the bytes after it, before anything of the
// mark is written, so that a refusal writes nothing of what it refuses and
// the answer never depends on where a read ended. Brackets before the mark
// on its line count ("[[sx01:one], [sx01:two]]" closes what it opened); a
// "]" further on than the longest text a mark holds cannot end its text,
// and one after the next mark is that mark's to judge.
// Where the scan looks for tokens (view), a token is watched as the mark
// view shows for it.

// line_brackets is how many "[" the line passed on so far leaves open.
struct line_brackets {
  uint64_t depth;
};

// follow passes over n bytes passed on: their line and column, and the
// brackets. Most bytes are none of "\n", "[" and "]", and one test of a
// table passes them.
struct watched_bytes {
  bool is[256];
  constexpr watched_bytes() : is() {
    is[static_cast<unsigned char>('\n')] = is[static_cast<unsigned char>('[')] = is[static_cast<unsigned char>(']')] = true;
  }
};
constexpr watched_bytes watched;

void follow(scan_state* s, line_brackets* b, const char* bytes, size_t n) {
  s->offset += n;
  uint64_t column = s->column;
  for (size_t i = 0; i < n; i++) {
    const char c = bytes[i];
    column++;
    if (!watched.is[static_cast<unsigned char>(c)]) continue;
    if (c == '\n') {
      s->line++;
      column = 1;
      b->depth = 0;
    } else if (c == '[') {
      b->depth++;
    } else if (b->depth > 0) {
      b->depth--;
    }
  }
  s->column = column;
}

enum bracket_after { no_stray_bracket, stray_bracket_follows, stray_bracket_unknown };

// stray_after looks at the have bytes after a mark, depth "[" open on its
// line before it: whether a "]" that closes none of them nor any opened
// after the mark follows within stray_bracket_reach bytes, before the line
// ends and before the next tag, whose own mark or token judges what comes
// after it. Unknown where the bytes end first and more may come.
bracket_after stray_after(const char* p, size_t have, uint64_t depth, bool at_end) {
  const size_t n = have < stray_bracket_reach ? have : stray_bracket_reach;
  for (size_t i = 0; i < n; i++) {
    const char c = p[i];
    if (c == '\n') return no_stray_bracket;
    if (c == '[') {
      if (have - i < tag_length) {
        if (!at_end) return stray_bracket_unknown;
      } else if (memcmp(p + i, token_tag, tag_length) == 0) {
        return no_stray_bracket;
      }
      depth++;
    } else if (c == ']') {
      if (depth == 0) return stray_bracket_follows;
      depth--;
    }
  }
  return n == stray_bracket_reach || at_end ? no_stray_bracket : stray_bracket_unknown;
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
  line_brackets brackets;  // of what is passed on so far
  utf16_order order;
  uint64_t written_total;  // bytes handed to write
  char written[most_bytes];
  char original[token_length];
};

inline failure put(scanner* s, const char* bytes, size_t n) {
  s->written_total += n;
  return s->write(s->context, bytes, n);
}

// pass_on writes bytes that are no token or mark and passes over them.
inline failure pass_on(scanner* s, const char* bytes, size_t n) {
  failure f = put(s, bytes, n);
  if (!failed(f)) follow(&s->state, &s->brackets, bytes, n);
  return f;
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

// watched_item says whether a stray "]" after what was found is for the
// handler to judge: a mark as bytes, or a token where the scan looks for
// tokens.
inline bool watched_item(const scanner& s) {
  return s.t.form == form_bytes && !s.t.literal && (s.t.marked || !s.marks);
}

// put_found writes what the handler left of the token or mark of length
// bytes at offset at: its replacement, or it as it was.
inline failure put_found(scanner* s, size_t at, size_t length) {
  const found_token& t = s->t;
  if (!t.replacement.empty() && t.form == form_bytes) return put(s, t.replacement.data(), t.replacement.size());
  if (!t.replacement.empty()) {
    std::string laid_out = written_text(t, t.replacement);
    failure f = put(s, laid_out.data(), laid_out.size());
    wipe_string(&laid_out);
    return f;
  }
  // A token the handler left is passed on byte for byte, however its
  // slashes were written.
  const bool unchanged = t.marked || t.literal || memcmp(t.token, s->original, token_length) == 0;
  const size_t n = unchanged ? length : written_form(t, s->written);
  return put(s, unchanged ? s->base + at : s->written, n);
}

// scan_buffer scans what the buffer holds, handing each token or mark to
// the handler and passing on the rest; *keep_from is the start of what
// stays for the next piece. It fails where the handler or write stopped it.
inline failure scan_buffer(scanner* s, size_t* keep_from) {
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
    // Each step's failure in a scope of its own: constructed in place, never
    // assigned over, as most are none.
    {
      failure passed = pass_on(s, s->base + done, at - done);
      if (failed(passed)) return passed;
    }
    done = at;
    if (found == parse_token && watched_item(*s)) {
      const size_t end = at + length;
      const bracket_after after = stray_after(s->base + end, s->have - end, s->brackets.depth, s->at_end);
      if (after == stray_bracket_unknown) {
        *keep_from = at;  // decided once the bytes after it are read
        break;
      }
      s->t.stray_bracket = after == stray_bracket_follows;
      // Decided: the byte after it is read, or there is none.
      s->t.text_continues = end < s->have && continues_text(s->base[end]);
      if (s->t.text_continues) s->t.continued_by = s->base[end];
    }
    memcpy(s->original, s->t.token, token_length);
    const token_place place{s->state.offset, s->state.line, s->state.column};
    {
      failure handled = s->handle(s->context, &s->t, place);
      if (failed(handled)) return handled;
    }
    // A literal opener's "]" is still to come.
    if (found == parse_token && s->t.form == form_bytes && s->t.literal) s->brackets.depth++;
    if (found == parse_fault) {
      from = at + 1;  // passed on as it is
      continue;
    }
    {
      failure put_out = put_found(s, at, length);
      if (failed(put_out)) return put_out;
    }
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
  scanner s{handle, write, context, marks, &buffer[0], 0, false, {}, {}, {0}, {{0, 0}, 0}, 0, {}, {}};
  // What passes through may be texts in the clear (seal reads them, view
  // writes them): the buffer and the last replacement go wiped.
  secrets_wiped wiped{{&buffer, &s.t.mark, &s.t.replacement}};
  keep_from_swap(buffer.data(), buffer.size());
  s.t.mark.reserve(mark_text_most + 4);  // no growth (a UTF-8 character past the bound too), no copies left
  while (!s.at_end) {
    // Never past the buffer, whatever a piece left undecided.
    size_t got;
    {
      failure f = read(source, s.base + s.have, buffer.size() - s.have, &got);
      if (failed(f)) return f;
    }
    if (got == 0) s.at_end = true;
    note_head(&s.order, s.base + s.have, got);
    s.have += got;
    size_t keep_from = 0;
    failure f = scan_buffer(&s, &keep_from);
    if (failed(f)) return f;
    memmove(s.base, s.base + keep_from, s.have - keep_from);
    s.have -= keep_from;
  }
  return succeeded();
}
