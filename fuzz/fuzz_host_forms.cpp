// vorla-host's readers of outside input on arbitrary bytes: the escaped and
// hex text readers, the line reader, the token scanner and the screen form. What a writer prints its reader
// gives back; a reader's own output survives another round; no input makes
// a reader read or write out of bounds.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "line_reader.h"
#include "text_forms.h"
#include "token_scan.h"

namespace {

std::string held(const clear_text& t) { return std::string(t.bytes, t.held); }

// holds says whether t holds all of text: its first bytes, and its length.
bool holds(const clear_text& t, const std::string& text) {
  return t.length == text.size() && held(t) == text.substr(0, clear_text_most);
}

void check_escaped(const std::string& input) {
  clear_text text;
  // Any bytes but zero make a text; its escaped form reads back as the text.
  std::string without_zero;
  for (char c : input) without_zero.push_back(c == '\0' ? 'z' : c);
  std::string shown;
  append_escaped(&shown, without_zero.data(), without_zero.size());
  const failure shown_read = read_escaped(shown.data(), shown.size(), &text);
  FUZZ_CHECK(!failed(shown_read), "%s", what_of(shown_read).c_str());
  FUZZ_CHECK(holds(text, without_zero), "escaped round trip");
  // The input itself, read as the escaped form, either fails with a cause or
  // gives a text that round trips. No escape makes a zero byte; a raw one,
  // which no line or argument holds, stands for itself.
  const failure read = read_escaped(input.data(), input.size(), &text);
  if (!failed(read)) {
    size_t zeros = 0, zeros_in = 0;
    for (size_t i = 0; i < text.held; i++) zeros += text.bytes[i] == '\0';
    for (char c : input) zeros_in += c == '\0';
    FUZZ_CHECK(!text.whole() || zeros == zeros_in, "a zero byte from an escape");
    if (zeros > 0 || !text.whole()) return;
    std::string again;
    clear_text back;
    append_escaped(&again, text.bytes, text.held);
    FUZZ_CHECK(!failed(read_escaped(again.data(), again.size(), &back)) && back == text, "reread");
  } else {
    FUZZ_CHECK(!what_of(read).empty(), "an error without a cause");
  }
}

void check_hex(const std::string& input) {
  clear_text text;
  const failure read = read_hex_text(input.data(), input.size(), &text);
  if (!failed(read)) {
    FUZZ_CHECK(memchr(text.bytes, '\0', text.held) == nullptr, "a zero byte inside a hex text");
    FUZZ_CHECK(text.length * 2 <= input.size(), "more bytes than digits allow");
    if (!text.whole()) return;
    std::string hex;
    clear_text back;
    append_hex(&hex, text.bytes, text.held);
    FUZZ_CHECK(!failed(read_hex_text(hex.data(), hex.size(), &back)) && back == text, "hex round trip");
  } else {
    FUZZ_CHECK(!what_of(read).empty(), "an error without a cause");
  }
}

struct pieces {
  const std::string* bytes;
  size_t at;
  size_t piece;
};

failure read_pieces(void* source, char* to, size_t n, size_t* got) {
  pieces* p = static_cast<pieces*>(source);
  size_t k = p->bytes->size() - p->at;
  if (k > n) k = n;
  if (k > p->piece) k = p->piece;
  if (k > 0) memcpy(to, p->bytes->data() + p->at, k);
  p->at += k;
  *got = k;
  return succeeded();
}

// Zero-terminated lines joined by zero bytes give the input back, but for
// its last zero byte; lines hold no LF, no zero byte, and all fit the limit.
void check_lines(const std::string& input, size_t piece, bool zero_terminated) {
  pieces source{&input, 0, piece};
  line_reader reader;
  line_reader_init(&reader, read_pieces, &source, zero_terminated);
  std::string joined;
  for (;;) {
    char* line;
    size_t length;
    line_status s = next_line(&reader, &line, &length);
    if (s == line_end) break;
    FUZZ_CHECK(s == line_ok, "status %d on input of %zu bytes", int(s), input.size());
    FUZZ_CHECK(line[length] == '\0', "an unterminated line");
    FUZZ_CHECK(length <= line_limit, "a line past the limit");
    FUZZ_CHECK(memchr(line, zero_terminated ? '\0' : '\n', length) == nullptr, "an ending inside");
    if (!zero_terminated) FUZZ_CHECK(memchr(line, '\0', length) == nullptr, "a zero byte in a line");
    joined.append(line, length);
    joined.push_back('\0');
  }
  if (zero_terminated) {
    std::string expected = input;
    if (!expected.empty() && expected.back() != '\0') expected.push_back('\0');
    FUZZ_CHECK(joined == expected, "lines do not join to the input");
  }
}

struct scan_check {
  std::string written;
  std::vector<uint64_t> offsets;
};

failure note_token(void* context, found_token* t, const token_place& at) {
  scan_check* c = static_cast<scan_check*>(context);
  if (t->fault != nullptr) return succeeded();
  FUZZ_CHECK(is_scanned_token(t->token) && t->token[token_length] == '\0', "not a token");
  // The tokens written as they are read; JSON's and UTF-16's forms are the
  // suites' to check.
  if (t->form == form_bytes && !t->escaped_slashes) c->offsets.push_back(at.offset);
  return succeeded();
}

failure collect(void* context, const char* bytes, size_t n) {
  static_cast<scan_check*>(context)->written.append(bytes, n);
  return succeeded();
}

// The scanner passes every byte on, and finds the tokens a plain search
// from the left finds, wherever the pieces break the input.
void check_scan(const std::string& input, size_t piece) {
  pieces source{&input, 0, piece};
  scan_check c;
  FUZZ_CHECK(!failed(scan_tokens(read_pieces, &source, note_token, collect, &c)), "scan");
  FUZZ_CHECK(c.written == input, "the scanner changed bytes");
  std::vector<uint64_t> expected;
  for (size_t i = 0; i + token_length <= input.size();) {
    if (is_scanned_token(input.data() + i)) {
      expected.push_back(i);
      i += token_length;
    } else {
      i++;
    }
  }
  FUZZ_CHECK(c.offsets == expected, "found %zu tokens where there are %zu", c.offsets.size(),
             expected.size());
}

}  // namespace

// What a screen shows of a file is the same in pieces as whole; shown from
// UTF-16 it is UTF-8, and it keeps any other file's bytes.
void check_screen(const std::string& input, size_t piece) {
  utf16_shown whole{}, cut{};
  std::string at_once, in_pieces;
  show_utf16(&whole, input.data(), input.size(), &at_once);
  end_utf16(&whole, &at_once);
  for (size_t at = 0; at < input.size(); at += piece) {
    show_utf16(&cut, input.data() + at, std::min(piece, input.size() - at), &in_pieces);
  }
  end_utf16(&cut, &in_pieces);
  FUZZ_CHECK(at_once == in_pieces, "the screen form depends on the pieces");
  const bool marked = input.size() >= 2 && ((input[0] == '\xff' && input[1] == '\xfe') ||
                                            (input[0] == '\xfe' && input[1] == '\xff'));
  if (!marked) {
    FUZZ_CHECK(at_once == input, "a file without a UTF-16 mark shown otherwise");
    return;
  }
  bool cut_short;
  for (size_t i = 0; i < at_once.size();) {
    const size_t k = utf8_sequence(reinterpret_cast<const unsigned char*>(at_once.data()) + i, at_once.size() - i,
                                   &cut_short);
    FUZZ_CHECK(k > 0, "UTF-16 shown as bytes that are not UTF-8");
    i += k;
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = size_t(data[0] % 16) + 1;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  check_escaped(input);
  check_hex(input);
  // Lines with a zero byte are refused, so only zero-free input is read as lines.
  if (input.find('\0') == std::string::npos) check_lines(input, piece, false);
  check_lines(input, piece, true);
  check_scan(input, piece);
  check_screen(input, piece);
  return 0;
}
