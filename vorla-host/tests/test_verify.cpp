// verify's checks in-process: the verdict and the reason for each kind of
// token and block, so that a check that still says "invalid" for the wrong
// reason fails too.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "token_form.h"
#include "verify.h"

namespace {

// block_of is a decoded block: the bytes given, then zeros to 128.
std::string block_of(const std::string& bytes) {
  std::string block = bytes;
  block.resize(decode_result_size, '\0');
  return block;
}

// fault_of is a check's words: empty where it passed, and a failed check is
// of kind failure_check.
std::string fault_of(const failure& f) {
  if (failed(f)) {
    EXPECT_EQ(f.kind, failure_check) << what_of(f);
  }
  return what_of(f);
}

std::string text_fault(const std::string& bytes, bool any_bytes = false) {
  std::string block = block_of(bytes);
  return fault_of(result_text_check(reinterpret_cast<const unsigned char*>(block.data()), block.size(), any_bytes));
}

const std::string not_utf8 = "decodes to bytes that are not UTF-8 at byte ";
const std::string hint = " (made with another key, or damaged)";

// RFC 3629: the shortest form only, no surrogates, nothing past U+10FFFF; a
// sequence cut by the end only in a text of all 32 bytes, which encode may
// have cut.
TEST(TextCheck, Utf8EdgeCases) {
  const std::string a31(31, 'a'), a30(30, 'a'), a29(29, 'a');
  const struct {
    std::string text;
    size_t fault_at;  // the byte (from 1) named, 0 for a valid text
  } cases[] = {
      {"a", 0},
      {"\x7e", 0},
      {"\xc2\x80", 0},               // U+0080, the least of two bytes
      {"\xdf\xbf", 0},               // U+07FF
      {"\xc0\x80", 1},               // overlong NUL
      {"\xc1\xbf", 1},               // overlong U+007F
      {"\xe0\xa0\x80", 0},           // U+0800, the least of three bytes
      {"\xe0\x9f\xbf", 1},           // overlong U+07FF
      {"\xed\x9f\xbf", 0},           // U+D7FF, below the surrogates
      {"\xed\xa0\x80", 1},           // U+D800, a surrogate
      {"\xed\xbf\xbf", 1},           // U+DFFF
      {"\xee\x80\x80", 0},           // U+E000
      {"\xf0\x90\x80\x80", 0},       // U+10000, the least of four bytes
      {"\xf0\x8f\xbf\xbf", 1},       // overlong U+FFFF
      {"\xf4\x8f\xbf\xbf", 0},       // U+10FFFF
      {"\xf4\x90\x80\x80", 1},       // past U+10FFFF
      {"\xf5\x80\x80\x80", 1},
      {"\xff", 1},
      {"\x80", 1},                   // a continuation byte alone
      {"\xc3\x28", 1},               // a second byte that is no continuation
      {"\xe2\x28\xa1", 1},
      {"\xe2\x82\x28", 1},           // a third
      {"\xf0\x90\x8c\x28", 1},       // a fourth
      {"ab\xed\xa0\x80", 3},         // the fault is named where it starts
      {"ab\xc3\xa9\xe0\x9f\xbf", 5},
      {"a\xc3", 2},                  // cut short in a short text
      {"a\xe2\x82", 2},
      {"a\xf0\x90\x8c", 2},
      {a31 + "\xc3", 0},             // cut by the 32-byte limit
      {a30 + "\xe2\x82", 0},
      {a29 + "\xf0\x90\x8c", 0},
      {a30 + "\xc3", 31},             // cut, in a text of 31 bytes: not the limit's cut
      {a29 + "\xe2\x82", 30},
      {a31 + "\x80", 32},            // not a cut sequence
      {a30 + "\xe0\x9f", 31},        // cut, but overlong already
      {a30 + "\xed\xa0", 31},        // cut, but a surrogate already
      {a30 + "\xf4\x90", 31},        // cut, but past U+10FFFF already
  };
  for (const auto& c : cases) {
    std::string want = c.fault_at == 0 ? "" : not_utf8 + std::to_string(c.fault_at) + hint;
    EXPECT_EQ(text_fault(c.text), want) << testing::PrintToString(c.text);
    EXPECT_EQ(text_fault(c.text, true), "") << "--bytes takes " << testing::PrintToString(c.text);
  }
}

TEST(TextCheck, ReasonsForABlock) {
  std::string past(decode_result_size, '\0');
  past[39] = 1;
  const struct {
    std::string block;
    bool any_bytes;
    std::string fault;
  } cases[] = {
      {"tab\there", false, ""},
      // A text with control bytes and at least 8 zero bytes after it is
      // taken with --bytes, and named as such without it.
      {"a\x01" "b", false, "decodes to a text of 3 bytes with control byte 0x01 at byte 2, then 29 zero "
                           "bytes: a token of a text with control bytes, which --bytes takes"},
      {"a\x01" "b", true, ""},
      {"\r\n", true, ""},
      {std::string(23, 'x') + "\n", true, ""},  // 8 zero bytes
      {std::string(24, 'x') + "\n", true, "decodes to control byte 0x0a at byte 25" + hint},  // 7
      {std::string(24, 'x') + "\n", false, "decodes to control byte 0x0a at byte 25" + hint},
      {"abc\x1f" + std::string(27, '\0') + "y", true, "decodes to control byte 0x1f at byte 4" + hint},
      {std::string(31, 'x') + "\x7f", true, "decodes to control byte 0x7f at byte 32" + hint},
      {std::string("ab\0\0x", 5), false,
       "decodes to a text of 2 bytes, then nonzero byte 0x78 at byte 5" + hint},
      {std::string("\0", 1) + std::string(30, '\0') + "z", false,
       "decodes to a text of 0 bytes, then nonzero byte 0x7a at byte 32" + hint},
      {past, false, "the module's block has nonzero byte 0x01 at byte 40, past the 32 it decrypts"},
  };
  for (const auto& c : cases) {
    std::string block = block_of(c.block);
    EXPECT_EQ(fault_of(result_text_check(reinterpret_cast<const unsigned char*>(block.data()), block.size(),
                                         c.any_bytes)),
              c.fault)
        << testing::PrintToString(c.block);
  }
}

// A token of the right form: 43 digits whose last has its low bits zero.
std::string good_form() { return "[sx01" + std::string(42, 'A') + "Q=]"; }

std::string with(std::string token, size_t character, const std::string& put) {
  return token.replace(character - 1, put.size(), put);
}

TEST(FormCheck, ReasonsForAToken) {
  const struct {
    std::string token;
    std::string fault;
  } cases[] = {
      {good_form(), ""},
      {with(good_form(), 48, "E"), ""},   // 4: low bits zero
      {with(good_form(), 48, "/"), "character 48 ('/') sets bits past the 32 bytes (damaged, or not made by encode)"},
      {with(good_form(), 48, "S"), "character 48 ('S') sets bits past the 32 bytes (damaged, or not made by encode)"},
      {with(good_form(), 48, "B"), "character 48 ('B') sets bits past the 32 bytes (damaged, or not made by encode)"},
      {with(good_form(), 48, "!"), "character 48 ('!') is not a Base64 digit"},
      {with(good_form(), 6, " "), "character 6 (byte 0x20) is not a Base64 digit"},
      {with(good_form(), 10, "\x80"), "character 10 (byte 0x80) is not a Base64 digit"},
      {with(good_form(), 20, "="), "'=' at character 20, before the last digit"},
      {with(good_form(), 48, "="), "'=' at character 48, before the last digit"},
      {with(good_form(), 49, "A"), "character 49 is 'A', where '=' belongs"},
      {with(good_form(), 49, "]"), "character 49 is ']', where '=' belongs"},
      {with(good_form(), 5, "2"), "does not begin with [sx01"},
      {with(good_form(), 1, "("), "does not begin with [sx01"},
      {with(good_form(), 50, ")"), "does not end with ]"},
      {good_form().substr(0, 49), "49 characters, where a token has 50"},
      {good_form() + "\n", "51 characters, where a token has 50"},
      {"", "0 characters, where a token has 50"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fault_of(token_form_check(c.token.c_str())), c.fault) << c.token;
    EXPECT_EQ(token_formed(c.token.c_str()), c.fault.empty()) << c.token;
  }
}

}  // namespace
