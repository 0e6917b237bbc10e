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
#include "system/streams.h"
#include "text_forms.h"
#include "split_source.h"

namespace {

std::string held(const clear_text& t) { return std::string(t.bytes, t.held); }

TEST(Escaped, EveryByteRoundTrips) {
  for (int c = 1; c < 256; c++) {
    const std::string text = "a" + std::string(1, char(c)) + "\\";
    std::string shown;
    clear_text back;
    append_escaped(&shown, text.data(), text.size());
    const failure f = read_escaped(shown.data(), shown.size(), &back);
    ASSERT_FALSE(failed(f)) << c << ": " << what_of(f);
    EXPECT_EQ(held(back), text) << c;
    EXPECT_EQ(back.length, text.size()) << c;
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
    clear_text text;
    const failure f = read_escaped(c.in, strlen(c.in), &text);
    const bool ok = !failed(f);
    const std::string& why = what_of(f);
    EXPECT_EQ(ok, c.text != nullptr) << c.in << ": " << why;
    if (ok && c.text != nullptr) {
      EXPECT_EQ(held(text), c.text) << c.in;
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
    clear_text text;
    const failure f = read_hex_text(c.in, strlen(c.in), &text);
    const bool ok = !failed(f);
    EXPECT_EQ(ok, c.text != nullptr) << c.in << ": " << what_of(f);
    if (ok && c.text != nullptr) {
      EXPECT_EQ(held(text), c.text) << c.in;
    }
  }
  std::string all;
  clear_text back;
  for (int c = 1; c < 256; c++) all.push_back(char(c));
  std::string hex;
  append_hex(&hex, all.data(), all.size());
  hex += "0000";
  const failure f = read_hex_text(hex.data(), hex.size(), &back);
  ASSERT_FALSE(failed(f)) << what_of(f);
  EXPECT_EQ(held(back), all);
}

// A text is held in a buffer of fixed size, never grown: a longer one keeps
// its first bytes and its whole length, in each form; a shorter one after a
// longer leaves nothing of the longer past its end.
TEST(ClearText, HoldsTheFirstBytesAndCountsAll) {
  const std::string longer(clear_text_most + 100, 'y'), escaped = std::string(clear_text_most, 'x') + "\\x41\\\\z";
  std::string hex;
  append_hex(&hex, longer.data(), longer.size());
  clear_text text;
  ASSERT_FALSE(failed(read_escaped(escaped.data(), escaped.size(), &text)));
  EXPECT_EQ(text.length, clear_text_most + 3);
  EXPECT_EQ(held(text), std::string(clear_text_most, 'x'));
  EXPECT_FALSE(text.whole());
  ASSERT_FALSE(failed(read_hex_text(hex.data(), hex.size(), &text)));
  EXPECT_EQ(text.length, longer.size());
  EXPECT_EQ(held(text), longer.substr(0, clear_text_most));
  ASSERT_FALSE(failed(read_escaped("ab", 2, &text)));
  EXPECT_TRUE(text.whole());
  EXPECT_STREQ(text.c_str(), "ab");
  EXPECT_EQ(std::string(text.bytes + 3, 10), std::string(10, '\0')) << "the longer text is wiped";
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

// What a screen shows of a file: UTF-16 with its mark as UTF-8, the same
// whatever pieces the bytes come in; anything else as it is.
TEST(Screen, Utf16ShownAsUtf8InAnyPieces) {
  const std::string le = "\xff\xfe", be = "\xfe\xff";
  const struct {
    std::string bytes, shown;
  } cases[] = {
      {le + std::string("a\0=\0\x1f\x04\n\0", 8), "a=\xd0\x9f\n"},
      {be + std::string("\0a\x04\x1f", 4), "a\xd0\x9f"},
      {le + "\x3d\xd8\x42\xde", "\xf0\x9f\x99\x82"},                             // U+1F642, a pair
      {le + std::string("\x00\xdc" "a\0", 4), "\xef\xbf\xbd" "a"},               // a lone low half
      {le + std::string("\x3d\xd8" "a\0", 4), "\xef\xbf\xbd" "a"},               // a high half unpaired
      {le + "\x3d\xd8", "\xef\xbf\xbd"},                                          // cut at the end
      {le + "a", "\xef\xbf\xbd"},                                                 // an odd byte at the end
      {le + std::string("\xff\xd7\x00\xe0\xff\xff", 6), "\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf"},  // D7FF E000 FFFF
      {le + "\xff\xdb\xff\xdf", "\xf4\x8f\xbf\xbf"},                             // U+10FFFF
      {"a=[sx01:x]\n", "a=[sx01:x]\n"},                                           // no mark: as it is
      {std::string("a\0b\0", 4), std::string("a\0b\0", 4)},                     // UTF-16 without its mark
      {"\xff", "\xff"},
      {"\xfe\x41", "\xfe\x41"},
      {"", ""},
  };
  for (const auto& c : cases) {
    for (size_t cut = 0; cut <= c.bytes.size(); cut++) {
      for (size_t piece : {size_t(1), c.bytes.size() + 1}) {
        utf16_shown s{};
        std::string out;
        for (size_t at = 0; at < cut; at += piece) show_utf16(&s, c.bytes.data() + at, std::min(piece, cut - at), &out);
        show_utf16(&s, c.bytes.data() + cut, c.bytes.size() - cut, &out);
        end_utf16(&s, &out);
        EXPECT_EQ(out, c.shown) << "case " << &c - cases << ", cut " << cut << ", piece " << piece;
      }
    }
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
