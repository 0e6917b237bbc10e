// The token scan of vorla-host, in-process: every token found at its place
// in every form it stands in, however the input is split into reads, and
// every other byte passed on.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "split_source.h"
#include "token_scan.h"

namespace {

// What a scan saw: each token with its place, and the bytes passed on.
struct scan_log {
  std::vector<std::string> tokens;
  std::vector<token_place> places;
  std::string out;
  std::string replacement;  // what each token is overwritten with; empty: none
  std::vector<token_form> forms;
  std::vector<std::string> faults;  // of tags that no whole token follows
  std::vector<token_place> fault_places;
  std::string strays;  // for each token or mark, '1' where a stray "]" follows it, else '0'
  std::string continued;  // for each, the byte after it that goes on with a text, else '-'
};

failure log_token(void* context, found_token* t, const token_place& at) {
  scan_log* log = static_cast<scan_log*>(context);
  if (t->fault != nullptr) {
    log->faults.push_back(t->fault);
    log->fault_places.push_back(at);
    return succeeded();
  }
  log->tokens.emplace_back(t->token, token_length);
  log->strays.push_back(t->stray_bracket ? '1' : '0');
  log->continued.push_back(t->text_continues ? t->continued_by : '-');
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

// A "]" that closes no "[" of its line after a token (a mark, where the
// scan looks for marks) is told with the token, from the brackets of the
// whole line before it and the bytes after it, up to where a mark's text
// could reach; and so is a byte right after it that can only go on with a
// text. Whatever the reads, and whatever came before on the line.
TEST(TokenScan, WhatFollowsAToken) {
  const std::string t = "[sx01" + std::string(43, 'A') + "=]";
  const std::string reach(stray_bracket_reach - 1, 'x');
  const struct {
    const char* name;
    std::string input;
    bool marks;
    const char* strays;     // one flag a token or mark, in order
    const char* continued;  // the byte after each that goes on with a text, or '-'
  } cases[] = {
      {"right after", "k=" + t + "]\n", false, "1", "-"},
      {"closing the line's list", "k=[" + t + ", " + t + "]\n", false, "00", "--"},
      {"after a list closed", "k=[" + t + "] ]\n", false, "1", "-"},
      {"after a '[' it closes", "k=" + t + " [a] ]\n", false, "1", "-"},
      {"on the next line", "k=" + t + "\n]\n", false, "0", "-"},
      {"after a '[' of the line before", "k=[\n" + t + "]\n", false, "1", "-"},
      {"after a stray ']' and a '['", "k=" + t + "][" + t + "]\n", false, "10", "--"},
      {"as far as a text reaches", t + reach + "]", false, "1", "x"},
      {"past where a text reaches", t + reach + "x]", false, "0", "x"},
      {"at the end of the input", "k=" + t, false, "0", "-"},
      {"a letter, the last byte", "k=" + t + "x", false, "0", "x"},
      {"closing a literal opener's", "k=[sx01:a " + t + "]\n", false, "0", "-"},
      {"a mark", "k=[sx01:pa]ss]\n", true, "1", "s"},
      {"a ']' after the next mark, that mark's", "k=[sx01:a] [sx01:b] ]\n", true, "01", "--"},
      {"a ']' after the next tag, no mark's", "k=[sx01:a] [sx01x ]\n", true, "0", "-"},
      {"a mark in a list, going on", "k=[\"[sx01:pa]ss\"]\n", true, "0", "s"},
      {"a mark, then what ends a value", "k=[sx01:a];[sx01:b]\"[sx01:c]\t[sx01:d]\\", true, "0000", "----"},
      {"a mark, then a UTF-8 letter", "k=[sx01:a]\xc3\xa9\n", true, "0", "\xc3"},
      {"a token where marks are looked for", "k=" + t + "]x\n", true, "0", "-"},
      {"UTF-16, not watched", utf16("k=" + t + "]x\n", true), false, "0", "-"},
  };
  for (const auto& c : cases) {
    for (size_t piece : {size_t(0), size_t(1), size_t(3)}) {
      split_source source{c.input, {}, 0};
      for (size_t at = piece; piece > 0 && at < c.input.size(); at += piece) source.splits.push_back(at);
      scan_log log;
      ASSERT_FALSE(failed(scan_tokens(read_split, &source, log_token, log_bytes, &log, c.marks))) << c.name;
      const std::string where = std::string(c.name) + ", pieces of " + std::to_string(piece);
      EXPECT_EQ(log.strays, c.strays) << where;
      EXPECT_EQ(log.continued, c.continued) << where;
      EXPECT_TRUE(log.out == c.input) << where;
    }
  }
}

}  // namespace
