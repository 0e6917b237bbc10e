// The text forms and the line reader of vorla-host, in-process: what a
// writer prints its reader gives back, and lines come out the same however
// the input is split into reads.
#include <gtest/gtest.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "line_reader.h"
#include "streams.h"
#include "text_forms.h"
#include "token_scan.h"

namespace {

TEST(Escaped, EveryByteRoundTrips) {
  for (int c = 1; c < 256; c++) {
    const std::string text = "a" + std::string(1, char(c)) + "\\";
    std::string shown, back;
    append_escaped(&shown, text.data(), text.size());
    const failure f = read_escaped(shown.data(), shown.size(), &back);
    ASSERT_FALSE(failed(f)) << c << ": " << what_of(f);
    EXPECT_EQ(back, text) << c;
    const bool escaped = c < 0x20 || c == 0x7f;
    EXPECT_EQ(shown.size(), (escaped ? 4u : c == '\\' ? 2u : 1u) + 1 + 2) << c << ": " << shown;
  }
}

// Runs of plain bytes are passed over a word at a time: a byte to escape at
// any place of a word, beside high bytes, must still be found.
TEST(Escaped, EveryByteAtEveryPlaceOfALongText) {
  for (int c = 1; c < 256; c++) {
    for (size_t at = 0; at < 20; at++) {
      std::string text(20, 'x');
      text[(at + 7) % 20] = '\xc1';  // a high byte beside it, never escaped
      text[at] = char(c);
      std::string expected;
      for (char t : text) {
        unsigned char u = static_cast<unsigned char>(t);
        char escape[8];
        snprintf(escape, sizeof escape, "\\x%02x", u);
        expected += u == '\\' ? std::string("\\\\") : u < 0x20 || u == 0x7f ? escape : std::string(1, t);
      }
      std::string shown;
      append_escaped(&shown, text.data(), text.size());
      ASSERT_EQ(shown, expected) << "byte " << c << " at " << at;
    }
  }
}

TEST(Escaped, ReaderTable) {
  const struct {
    const char* in;
    const char* text;  // null: an error
    uint64_t column;   // of the error: the character where it starts, as data
  } cases[] = {
      {"", "", 0},           {"plain", "plain", 0},  {"\\\\", "\\", 0},     {"\\x41\\x4a\\x4A", "AJJ", 0},
      {"\\x7f", "\x7f", 0},  {"\\xff", "\xff", 0},    {"\\", nullptr, 1},   {"a\\", nullptr, 2},
      {"\\n", nullptr, 1},   {"\\x", nullptr, 1},     {"\\x1", nullptr, 1}, {"ab\\x1g", nullptr, 3},
      {"\\x00", nullptr, 1}, {"\\X41", nullptr, 1},   {"\\\\\\", nullptr, 3},
  };
  for (const auto& c : cases) {
    std::string text;
    const failure f = read_escaped(c.in, strlen(c.in), &text);
    const bool ok = !failed(f);
    const std::string& why = what_of(f);
    EXPECT_EQ(ok, c.text != nullptr) << c.in << ": " << why;
    if (ok && c.text != nullptr) {
      EXPECT_EQ(text, c.text) << c.in;
    }
    if (!ok) {
      EXPECT_FALSE(why.empty()) << c.in;
      EXPECT_EQ(f.column, c.column) << c.in;
      EXPECT_EQ(form_fault_text(f), "character " + std::to_string(c.column) + ": " + why) << c.in;
    }
  }
}

TEST(Hex, ReaderTable) {
  const struct {
    const char* in;
    const char* text;  // null: an error
  } cases[] = {
      {"", ""},           {"61", "a"},          {"6162", "ab"},      {"61620000", "ab"},
      {"00", ""},         {"4A4b", "JK"},       {"6", nullptr},      {"616", nullptr},
      {"6g", nullptr},    {"0061", nullptr},    {"610062", nullptr}, {" 61", nullptr},
  };
  for (const auto& c : cases) {
    std::string text;
    const failure f = read_hex_text(c.in, strlen(c.in), &text);
    const bool ok = !failed(f);
    EXPECT_EQ(ok, c.text != nullptr) << c.in << ": " << what_of(f);
    if (ok && c.text != nullptr) {
      EXPECT_EQ(text, c.text) << c.in;
    }
  }
  std::string all, back;
  for (int c = 1; c < 256; c++) all.push_back(char(c));
  std::string hex;
  append_hex(&hex, all.data(), all.size());
  hex += "0000";
  const failure f = read_hex_text(hex.data(), hex.size(), &back);
  ASSERT_FALSE(failed(f)) << what_of(f);
  EXPECT_EQ(back, all);
}

// JSON strings are UTF-8: a reader gets the path back as it is, and a byte
// that is no part of UTF-8 as Python's surrogateescape gives it.
TEST(Json, StringsAreUtf8WithOtherBytesEscaped) {
  const struct {
    std::string bytes, json;
  } cases[] = {
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\x01\x7f", "\"\\u000a\\u0001\\u007f\""},
      {"\xd0\x9f\xd0\xb0\xd0\xbf\xd0\xba\xd0\xb0/\xe6\x97\xa5/\xf0\x9f\x94\x91", "\"\xd0\x9f\xd0\xb0\xd0\xbf\xd0\xba\xd0\xb0/\xe6\x97\xa5/\xf0\x9f\x94\x91\""},
      {"caf\xe9", "\"caf\\udce9\""},                 // Latin-1
      {"\xc0\xaf", "\"\\udcc0\\udcaf\""},            // overlong '/'
      {"\xed\xa0\x80", "\"\\udced\\udca0\\udc80\""},  // a surrogate
      {"\xe6\x97", "\"\\udce6\\udc97\""},            // cut short
  };
  for (const auto& c : cases) {
    std::string j;
    append_json_string(&j, c.bytes.data(), c.bytes.size());
    EXPECT_EQ(j, c.json) << c.json;
  }
}

// A source that hands out its bytes at most piece at a time.
struct pieces {
  std::string bytes;
  size_t at;
  size_t piece;
  bool fail_at_end;
};

failure read_pieces(void* source, char* to, size_t n, size_t* got) {
  pieces* p = static_cast<pieces*>(source);
  if (p->at == p->bytes.size()) {
    *got = 0;
    return p->fail_at_end ? fail(failure_input, "cannot read", errno_cause(EIO)) : succeeded();
  }
  size_t k = std::min({n, p->piece, p->bytes.size() - p->at});
  memcpy(to, p->bytes.data() + p->at, k);
  p->at += k;
  *got = k;
  return succeeded();
}

// read_all_lines reads every line; the status that ended the stream
// goes to *last.
std::vector<std::string> read_all_lines(const std::string& input, size_t piece, bool zero,
                                          line_status* last, uint64_t* number = nullptr) {
  pieces source{input, 0, piece, false};
  line_reader reader;
  line_reader_init(&reader, read_pieces, &source, zero);
  std::vector<std::string> lines;
  for (;;) {
    char* line;
    size_t length;
    line_status s = next_line(&reader, &line, &length);
    if (s != line_ok) {
      *last = s;
      break;
    }
    EXPECT_EQ(line[length], '\0');
    lines.emplace_back(line, length);
  }
  if (number != nullptr) *number = reader.number;
  return lines;
}

TEST(Records, LinesAlikeForEverySplit) {
  const std::string input = "one\r\ntwo\n\nthree\r\r\nlast";
  const std::vector<std::string> expected = {"one", "two", "", "three\r", "last"};
  for (size_t piece = 1; piece <= input.size() + 1; piece++) {
    line_status last;
    EXPECT_EQ(read_all_lines(input, piece, false, &last), expected) << piece;
    EXPECT_EQ(last, line_end);
  }
  line_status last;
  EXPECT_EQ(read_all_lines("a\r", 1, false, &last), std::vector<std::string>{"a\r"})
      << "a CR is an ending only before LF";
  EXPECT_TRUE(read_all_lines("", 1, false, &last).empty());
  EXPECT_EQ(read_all_lines("\n", 1, false, &last), std::vector<std::string>{""});
}

TEST(Records, ZeroTerminated) {
  const std::string input("a\nb\r\n\0\0c", 8);
  line_status last;
  EXPECT_EQ(read_all_lines(input, 3, true, &last), (std::vector<std::string>{"a\nb\r\n", "", "c"}));
  EXPECT_EQ(last, line_end);
}

TEST(Records, FaultsNameTheirRecord) {
  const std::string longest(line_limit, 'x');
  const struct {
    std::string input;
    bool zero;
    size_t lines_before;
    line_status status;
  } cases[] = {
      {longest + "\n" + longest + "\r\n" + longest, false, 3, line_end},
      {"a\n" + longest + "y\n", false, 1, line_too_long},
      {"a\n" + longest + "y", false, 1, line_too_long},
      {"a\n" + longest + "yz" + std::string(100000, 'z') + "\n", false, 1, line_too_long},
      {"a\n" + longest + "\r\r\n", false, 1, line_too_long},
      {std::string("a\nb\0c\nd\n", 8), false, 1, line_has_zero},
      {std::string("a\0", 2) + longest + "y", true, 1, line_too_long},
  };
  for (const auto& c : cases) {
    for (size_t piece : {size_t(7), size_t(1) << 16}) {
      line_status last;
      uint64_t number;
      std::vector<std::string> lines = read_all_lines(c.input, piece, c.zero, &last, &number);
      EXPECT_EQ(lines.size(), c.lines_before) << c.input.size() << " " << piece;
      EXPECT_EQ(last, c.status) << c.input.size() << " " << piece;
      if (c.status != line_end) {
        EXPECT_EQ(number, c.lines_before + 1);
      }
    }
  }
}

TEST(Records, ReadFailure) {
  pieces source{"a\nb", 0, 100, true};
  line_reader reader;
  line_reader_init(&reader, read_pieces, &source, false);
  char* line;
  size_t length;
  EXPECT_EQ(next_line(&reader, &line, &length), line_ok);
  EXPECT_EQ(next_line(&reader, &line, &length), line_read_failed);
  // The read's own failure, its cause with it, is what the stream fails with.
  const failure f = stream_fault(reader, line_read_failed);
  EXPECT_EQ(what_of(f), "cannot read");
  EXPECT_EQ(f.cause.number, EIO);
}

// A source whose reads end at the offsets given (and wherever the reader
// asks for less), as a pipe or a slow file may hand input out.
struct split_source {
  std::string bytes;
  std::vector<size_t> splits;  // ascending
  size_t at;
};

failure read_split(void* source, char* to, size_t n, size_t* got) {
  split_source* s = static_cast<split_source*>(source);
  size_t until = s->bytes.size();
  for (size_t split : s->splits) {
    if (split > s->at) {
      until = std::min(until, split);
      break;
    }
  }
  size_t k = std::min(n, until - s->at);
  memcpy(to, s->bytes.data() + s->at, k);
  s->at += k;
  *got = k;
  return succeeded();
}

// splits_around is every single split within reach of each offset given.
std::vector<std::vector<size_t>> splits_around(const std::vector<size_t>& offsets, size_t reach) {
  std::vector<std::vector<size_t>> all = {{}};
  for (size_t o : offsets) {
    for (size_t k = o > reach ? o - reach : 1; k <= o + reach; k++) all.push_back({k});
  }
  return all;
}

// Every way a read can end near where a line's ending, its zero byte or
// the reader's own buffer turns: the same lines and the same fault.
TEST(Records, EverySplitNearATurn) {
  const std::string longest(line_limit, 'x');
  const std::string nul(1, '\0');
  std::string many_x;
  for (size_t i = 0; i < line_limit / 2; i++) many_x += "x\n";
  const struct {
    const char* name;
    std::string input;
    bool zero;
    std::vector<size_t> near;  // offsets to split around
    std::vector<std::string> lines;
    line_status status;
  } cases[] = {
      {"a zero byte in a line that straddles a read", "a\nbc" + nul + "de\nf\n", false, {2, 3, 4, 5, 6},
       {"a"}, line_has_zero},
      {"a zero byte before the LF", "ab" + nul + "\ncd\n", false, {1, 2, 3, 4}, {}, line_has_zero},
      {"a zero byte in the last line", "ab\ncd" + nul, false, {3, 5, 6}, {"ab"}, line_has_zero},
      {"a CRLF line of exactly the limit", longest + "\r\nx\n", false, {line_limit, line_limit + 1},
       {longest, "x"}, line_end},
      {"the same after a line", "y\n" + longest + "\r\nx", false, {line_limit + 2, line_limit + 3},
       {"y", longest, "x"}, line_end},
      {"an LF line of exactly the limit", "y\n" + longest + "\n", false, {line_limit + 2},
       {"y", longest}, line_end},
      {"a line one past the limit", "y\n" + longest + "z\r\n", false, {line_limit + 2, line_limit + 3},
       {"y"}, line_too_long},
      {"a zero-terminated line of exactly the limit", "y" + nul + longest + nul + "x", true, {line_limit + 2},
       {"y", longest, "x"}, line_end},
      // Short lines fill the buffer, so a line read in part is moved to its
      // front: its zero byte moves with it.
      {"a zero byte in a line moved to the front", many_x + "ab" + nul + std::string(97, 'c') + "\n",
       false, {many_x.size() + 50}, std::vector<std::string>(many_x.size() / 2, "x"), line_has_zero},
  };
  for (const auto& c : cases) {
    for (const std::vector<size_t>& splits : splits_around(c.near, 3)) {
      split_source source{c.input, splits, 0};
      line_reader reader;
      line_reader_init(&reader, read_split, &source, c.zero);
      std::vector<std::string> lines;
      line_status status;
      char* line;
      size_t length;
      while ((status = next_line(&reader, &line, &length)) == line_ok) lines.emplace_back(line, length);
      const std::string where = std::string(c.name) + ", split at " + testing::PrintToString(splits);
      EXPECT_EQ(status, c.status) << where;
      EXPECT_TRUE(lines == c.lines) << where << ": " << lines.size() << " lines";
      if (c.status != line_end) {
        EXPECT_EQ(reader.number, c.lines.size() + 1) << where;
      }
    }
  }
}

// What a scan saw: each token with its place, and the bytes passed on.
struct scan_log {
  std::vector<std::string> tokens;
  std::vector<token_place> places;
  std::string out;
  std::string replacement;  // what each token is overwritten with; empty: none
  std::vector<token_form> forms;
  std::vector<std::string> faults;  // of tags that no whole token follows
  std::vector<token_place> fault_places;
};

failure log_token(void* context, found_token* t, const token_place& at) {
  scan_log* log = static_cast<scan_log*>(context);
  if (t->fault != nullptr) {
    log->faults.push_back(t->fault);
    log->fault_places.push_back(at);
    return succeeded();
  }
  log->tokens.emplace_back(t->token, token_length);
  log->places.push_back(at);
  log->forms.push_back(t->form);
  if (!log->replacement.empty()) memcpy(t->token, log->replacement.data(), token_length);
  return succeeded();
}

failure log_bytes(void* context, const char* bytes, size_t n) {
  static_cast<scan_log*>(context)->out.append(bytes, n);
  return succeeded();
}

// A token is found whole, at its place, however the reads cut it, also
// where the scanner's own 64 KiB piece ends inside it.
TEST(TokenScan, EverySplitThroughAToken) {
  const std::string token = "[sx01" + std::string(43, 'A') + "=]";
  const std::string other = "[sx01" + std::string(43, 'B') + "=]";
  const size_t piece = size_t(1) << 16;
  for (size_t first : {size_t(7), piece - 25, piece - 1, piece - 49, piece - 50, piece}) {
    // The second token ends the input: nothing after it to read.
    std::string input = "k=[x\n" + std::string(first - 5, '.') + token + "\n[sx01" + token;
    // One line break before the token: line 2, the column after it.
    const uint64_t column = first - 5 + 1;
    std::string expected = input;
    expected.replace(first, token.size(), other);
    expected.replace(first + token.size() + 6, token.size(), other);
    std::vector<size_t> near = {first, first + token.size(), first + token.size() + 6};
    for (const std::vector<size_t>& splits : splits_around(near, 51)) {
      split_source source{input, splits, 0};
      scan_log log;
      log.replacement = other;
      ASSERT_FALSE(failed(scan_tokens(read_split, &source, log_token, log_bytes, &log)));
      const std::string where = "token at " + std::to_string(first) + ", split at " + testing::PrintToString(splits);
      ASSERT_EQ(log.tokens.size(), 2u) << where;
      EXPECT_EQ(log.tokens[0], token) << where;
      EXPECT_EQ(log.places[0].offset, first) << where;
      EXPECT_EQ(log.places[0].line, 2u) << where;
      EXPECT_EQ(log.places[0].column, column) << where;
      EXPECT_EQ(log.places[1].offset, first + token.size() + 6) << where;
      EXPECT_EQ(log.places[1].line, 3u) << where;
      EXPECT_EQ(log.places[1].column, 6u) << where;
      EXPECT_TRUE(log.out == expected) << where;
    }
  }
}

// utf16 is text in UTF-16, little- or big-endian, for ASCII text.
std::string utf16(const std::string& ascii, bool little) {
  std::string out;
  for (char c : ascii) {
    out += little ? std::string(1, c) + '\0' : std::string(1, '\0') + c;
  }
  return out;
}

std::string json_escaped(std::string s) {
  for (size_t at = 0; (at = s.find('/', at)) != std::string::npos; at += 2) s.insert(at, "\\");
  return s;
}

// A token in each form text takes, found, read as a host reads it and
// written back in its own form; an opening tag that no whole token follows,
// in each form, is reported and passed on as it is.
TEST(TokenScan, EveryFormATokenStandsIn) {
  const std::string token = "[sx01AB/C" + std::string(36, 'D') + "E/F=]";
  const std::string other = "[sx01GH/" + std::string(38, 'I') + "/J=]";
  ASSERT_EQ(token.size(), 50u);
  ASSERT_EQ(other.size(), 50u);
  const std::string le_bom = "\xff\xfe", be_bom = "\xfe\xff";
  const struct {
    const char* name;
    std::string input;
    std::string expected;  // the output, the token replaced by other
    token_form form;
    bool escaped;
  } cases[] = {
      {"bytes", "p=" + token + "\n", "p=" + other + "\n", form_bytes, false},
      {"JSON with \\/", "{\"p\":\"" + json_escaped(token) + "\"}", "{\"p\":\"" + json_escaped(other) + "\"}",
       form_bytes, true},
      {"UTF-16LE", le_bom + utf16("p=" + token + "\r\n", true), le_bom + utf16("p=" + other + "\r\n", true),
       form_utf16le, false},
      {"UTF-16BE", be_bom + utf16("p=" + token + "\n", false), be_bom + utf16("p=" + other + "\n", false),
       form_utf16be, false},
      {"UTF-16LE without a mark", utf16(token, true), utf16(other, true), form_utf16le, false},
      {"UTF-16LE JSON", utf16("\"" + json_escaped(token) + "\"", true),
       utf16("\"" + json_escaped(other) + "\"", true), form_utf16le, true},
  };
  for (const auto& c : cases) {
    const size_t first = c.input.find('[');
    for (const std::vector<size_t>& splits : splits_around({first, first + 50, c.input.size() - 2}, 4)) {
      split_source source{c.input, splits, 0};
      scan_log log;
      log.replacement = other;
      ASSERT_FALSE(failed(scan_tokens(read_split, &source, log_token, log_bytes, &log))) << c.name;
      const std::string where = std::string(c.name) + ", split at " + testing::PrintToString(splits);
      ASSERT_EQ(log.tokens, std::vector<std::string>{token}) << where;
      EXPECT_TRUE(log.faults.empty()) << where << ": " << log.faults.at(0);
      EXPECT_EQ(log.forms.at(0), c.form) << where;
      EXPECT_EQ(log.places.at(0).offset, first) << where;
      EXPECT_TRUE(log.out == c.expected) << where;
    }
    // Left as it is, it is passed on byte for byte.
    split_source source{c.input, {}, 0};
    scan_log unchanged;
    ASSERT_FALSE(failed(scan_tokens(read_split, &source, log_token, log_bytes, &unchanged)));
    EXPECT_TRUE(unchanged.out == c.input) << c.name;
  }

  const std::string cut = token.substr(0, 20);
  const struct {
    const char* name;
    std::string input;
    const char* fault;
  } broken[] = {
      {"a line ending", "p=" + cut + "\n" + token.substr(20) + "\n", "a line ending breaks it"},
      {"the end", "p=" + cut, "the input ends within it"},
      {"short", "p=" + token.substr(0, 40) + "]", "']' comes before the 50th character: shorter than a token"},
      {"long", "p=" + token.substr(0, 49) + "A]", "no ']' at the 50th character: longer than a token"},
      {"a space", "p=" + cut + " " + token.substr(21), "a character other than a Base64 digit or '=' breaks it"},
      {"UTF-16 cut", utf16("p=" + cut + "\r\n", true), "a line ending breaks it"},
      {"UTF-16 then bytes", utf16(cut, true) + token.substr(20), "it is not UTF-16 text all through"},
  };
  for (const auto& c : broken) {
    split_source source{c.input, {}, 0};
    scan_log log;
    ASSERT_FALSE(failed(scan_tokens(read_split, &source, log_token, log_bytes, &log)));
    ASSERT_EQ(log.faults.size(), 1u) << c.name;
    EXPECT_STREQ(log.faults[0].c_str(), c.fault) << c.name;
    EXPECT_EQ(log.fault_places[0].offset, c.input.find('[')) << c.name;
    EXPECT_TRUE(log.tokens.empty()) << c.name;
    EXPECT_TRUE(log.out == c.input) << c.name;
  }
}

}  // namespace

// Ctrl+Z typed at a Windows console ends the input only at the start of a
// line; in mid-line it is a character, also where a read ends mid-line.
TEST(Console, CtrlZEndsTheInputOnlyAtTheStartOfALine) {
  const struct {
    std::u16string typed;
    bool at_line_start;
    size_t text;
    bool ended;
  } cases[] = {
      {u"abc\r\n", true, 5, false},
      {u"\x1a", true, 0, true},
      {u"\x1a\r\n", true, 0, true},
      {u"ab\x1a" u"cd\r\n", true, 7, false},
      {u"ab\r\n\x1a" u"rest", true, 4, true},
      {u"\x1a" u"after\r\n", false, 8, false},
      {u"", true, 0, false},
  };
  for (const auto& c : cases) {
    bool ended = false;
    const size_t text = console_typed_end(reinterpret_cast<const uint16_t*>(c.typed.data()), c.typed.size(),
                                          c.at_line_start, &ended);
    EXPECT_EQ(text, c.text) << c.typed.size() << (c.at_line_start ? " at a line's start" : " in mid-line");
    EXPECT_EQ(ended, c.ended) << c.typed.size();
  }
}
