// Texts in the forms vorla-host takes and gives them end to end: escaped,
// hex and zero-terminated.
#include "host_support.h"

namespace {

TEST(Forms, DecodeThenEncodeEscapedGivesTheTokensBack) {
  std::string every;
  for (int c = 1; c < 256; c++) every.push_back(char(c));
  const std::vector<std::string> texts = {
      "", "plain", "back\\slash", "\\", "\\\\x41", "tab\there", "cr\rlf\n", "\x7f" "del",
      "\xc3\xa9t\xc3\xa9", every.substr(0, 32), every.substr(32, 32), every.substr(64, 32),
      every.substr(96, 32), every.substr(128, 32), every.substr(223, 32)};
  std::string input;
  for (const std::string& t : texts) input += t + std::string(1, '\0');
  run_result made = host({"encode", "-z"}, input);
  ASSERT_EQ(made.status, 0) << made.err;
  std::vector<std::string> tokens = split(made.out, '\0');
  ASSERT_EQ(tokens.size(), texts.size());

  std::string token_lines;
  for (const std::string& t : tokens) token_lines += t + "\n";
  run_result decoded = host({"decode"}, token_lines);
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  std::vector<std::string> shown_texts = lines(decoded.out);
  ASSERT_EQ(shown_texts.size(), texts.size());
  for (size_t i = 0; i < texts.size(); i++) EXPECT_EQ(shown_texts[i], shown(texts[i])) << i;

  run_result again = host({"encode", "--escaped"}, decoded.out);
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, token_lines);
  // As arguments too, and \xNN in capitals.
  run_result args = host({"encode", "--escaped", "--", shown_texts[5], "cr\\x0D" "lf\\x0a"});
  ASSERT_EQ(args.status, 0) << args.err;
  EXPECT_EQ(lines(args.out), (std::vector<std::string>{tokens[5], tokens[6]}));
}


TEST(Forms, ZeroTerminatedRecordsAreRaw) {
  const std::vector<std::string> texts = {"line\nbreak", "cr\r", "back\\x09", "", "\x01\x02\xff"};
  std::string input;
  for (const std::string& t : texts) input += t + std::string(1, '\0');
  run_result made = host({"encode", "--zero-terminated"}, input);
  ASSERT_EQ(made.status, 0) << made.err;
  run_result back = host({"decode", "-z"}, made.out);
  ASSERT_EQ(back.status, 0) << back.err;
  EXPECT_TRUE(back.out == input) << hex(back.out);
  // Texts with control bytes pass the text check only with --bytes, and only
  // where zero bytes follow them, as they do all these.
  run_result strict = host({"verify", "-z"}, made.out);
  EXPECT_EQ(strict.status, 1);
  std::vector<std::string> verdicts = split(strict.out, '\0');
  ASSERT_EQ(verdicts.size(), texts.size());
  EXPECT_EQ(verdicts[0], "invalid: standard input, record 1: decodes to a text of 10 bytes with control "
                         "byte 0x0a at byte 5, then 22 zero bytes: a token of a text with control bytes, "
                         "which --bytes takes");
  EXPECT_EQ(verdicts[2], "valid");
  run_result checked = host({"verify", "-z", "--bytes"}, made.out);
  EXPECT_EQ(checked.status, 0) << checked.out;
  // A last record without its zero byte counts.
  run_result last = host({"encode", "-z"}, "a");
  EXPECT_EQ(last.out, encode_all({"a"})[0] + std::string(1, '\0'));
}


TEST(Forms, HexTextsAndTheirErrors) {
  const std::vector<std::string> tokens = encode_all({"hello", ""});
  run_result good = host({"encode", "--hex", "68656c6c6f", "68656C6C6F000000", ""});
  ASSERT_EQ(good.status, 0) << good.err;
  EXPECT_EQ(lines(good.out), (std::vector<std::string>{tokens[0], tokens[0], tokens[1]}));
  run_result blocks = host({"decode", "--hex"}, tokens[0] + "\n" + tokens[1] + "\n");
  ASSERT_EQ(blocks.status, 0) << blocks.err;
  run_result again = host({"encode", "--hex"}, blocks.out);
  EXPECT_EQ(again.out, tokens[0] + "\n" + tokens[1] + "\n");

  const std::string a = encode_all({"a"})[0] + "\n";
  const struct {
    std::vector<std::string> args;
    std::string out;  // the tokens of the texts before the one at fault
    std::string cause;
  } bad[] = {
      {{"encode", "--hex", "abc"}, "", "argument 1: 3 hex digits, an odd number"},
      {{"encode", "--hex", "61", "6g"}, a, "argument 2: character 2: 'g' is not a hex digit"},
      {{"encode", "--hex", "610062"}, "", "argument 1: byte 2 is 00 and byte 3 is not"},
      {{"encode", "--hex", "61 62"}, "", "argument 1: character 3: ' ' is not a hex digit"},
  };
  for (const auto& c : bad) {
    run_result r = host(c.args);
    EXPECT_EQ(r.status, 2) << describe(c.args);
    EXPECT_EQ(r.out, c.out) << describe(c.args);
    EXPECT_NE(r.err.find("vorla-host: encode: " + c.cause), std::string::npos) << r.err;
  }
}


TEST(Forms, EscapedTextErrors) {
  const struct {
    std::string text;
    std::string cause;
  } bad[] = {
      {"a\\qb", "character 2: \\q is no escape"},
      {"a\\", "character 2: a lone backslash ends the text"},
      {"\\x4", "character 1: \\x needs two hex digits"},
      {"\\xg0", "character 1: \\x needs two hex digits"},
      {"ab\\x00", "character 3: \\x00 cannot be part of a text"},
  };
  for (const auto& c : bad) {
    run_result r = host({"encode", "--escaped", "--", c.text});
    EXPECT_EQ(r.status, 2) << c.text;
    EXPECT_EQ(r.out, "") << c.text;
    EXPECT_NE(r.err.find("vorla-host: encode: argument 1: " + c.cause), std::string::npos) << r.err;
    run_result line = host({"encode", "--escaped"}, "ok\n" + c.text + "\n");
    EXPECT_EQ(line.status, 2) << c.text;
    EXPECT_NE(line.err.find("standard input, line 2: " + c.cause), std::string::npos) << line.err;
  }
  // Plain encode takes the same texts as they are.
  run_result plain = host({"encode", "--", "a\\qb", "a\\"});
  EXPECT_EQ(plain.status, 0) << plain.err;
}

}  // namespace
