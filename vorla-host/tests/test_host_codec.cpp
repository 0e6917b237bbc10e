// vorla-host encode, decode, verify, info and call end to end, with the
// usage every command shares and what it leaves of a secret.
#include "host_support.h"

namespace {


TEST(Usage, VersionIsTheProjectVersion) {
  run_result r = host({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "vorla-host " VORLA_VERSION "\n");
  EXPECT_EQ(r.err, "");
}


TEST(Usage, HelpOnEveryCommand) {
  const struct {
    std::vector<std::string> args;
    const char* first_line;
  } cases[] = {
      {{"--help"}, "usage: vorla-host [--module PATH] COMMAND [ARGUMENT...]"},
      {{"info", "--help"}, "usage: vorla-host [--module PATH] info [--json]"},
      {{"encode", "-h"}, "usage: vorla-host [--module PATH] encode [--cut] [--escaped | --hex] [-z] [TEXT...]"},
      {{"decode", "--help"}, "usage: vorla-host [--module PATH] decode [--hex] [-z] [TOKEN...]"},
      {{"--help", "verify"}, "usage: vorla-host [--module PATH] verify [--bytes] [-q] [-z] [TOKEN...]"},
      {{"help", "call"}, "usage: vorla-host [--module PATH] call NAME [ARG...]"},
  };
  for (const auto& c : cases) {
    run_result r = host(c.args);
    EXPECT_EQ(r.status, 0) << describe(c.args);
    EXPECT_EQ(r.err, "") << describe(c.args);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), c.first_line) << describe(c.args);
  }
}


TEST(Usage, WrongArgumentsAreRefused) {
  const struct {
    std::vector<std::string> args;
    const char* cause;
  } cases[] = {
      {{}, "no command given"},
      {{"frobnicate"}, "unknown command 'frobnicate'"},
      {{"", "info"}, "unknown command ''"},
      {{"help", "frobnicate"}, "unknown command 'frobnicate'"},
      {{"encode", "--bogus", "x"}, "unknown option '--bogus' for encode"},
      {{"decode", "--escaped", "x"}, "unknown option '--escaped' for decode"},
      {{"--json", "info"}, "unknown option '--json'"},
      {{"encode", "--escaped", "--hex", "x"}, "--escaped and --hex exclude each other"},
      {{"encode", "--escaped", "-z", "x"}, "-z takes texts raw"},
      {{"info", "--module"}, "option --module needs a PATH"},
      {{"--module=", "info"}, "option --module needs a PATH"},
      {{"info", "extra"}, "info takes no arguments"},
      {{"call"}, "no function NAME given"},
      {{"call", "nosuch"}, "no function nosuch in the table (it lists encode, decode, test)"},
      {{"call", "test", "a", "b", "c"}, "test takes 2 arguments (or 1, and vorla-host supplies"},
      {{"call", "encode"}, "encode takes 1 argument, 0 given"},
  };
  for (const auto& c : cases) expect_error(host(c.args), 2, c.cause, describe(c.args));
}


TEST(Info, ListsTheBuiltModule) {
  run_result r = host({"info"});  // the default: the module beside the tool
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(lines(r.out), (std::vector<std::string>{
                              "module     " + module_file(),
                              "name       VORLA",
                              "functions  3",
                              "key check  " + built_key_check(),
                              VORLA_DEVELOPMENT_PAIR
                                  ? "key        development key: the published pair, anyone can read its tokens"
                                  : "key        its own, not the development pair",
                              "",
                              "function  arguments  type  table pointer",
                              "encode    1          AA    the export encode",
                              "decode    1          AA    the export decode",
                              "test      2          AA    the export test",
                          }));
}


TEST(Codec, ArgumentsRoundTrip) {
  const std::vector<std::string> texts = {
      "",
      "hello",
      "hello, VORLA",
      "0123456789abcdef0123456789abcdef",
      "0123456789abcdef0123456789abcdef and bytes past the 32nd",
      "-a text that looks like an option",
      "with  spaces and\ttab",
      "say \"hi\" to C:\\dir\\",
      "\\\\server\\share\\",
  };
  std::vector<std::string> args = {"encode", "--cut", "--"};
  args.insert(args.end(), texts.begin(), texts.end());
  run_result encoded = host(args);
  ASSERT_EQ(encoded.status, 0) << encoded.err;
  std::vector<std::string> tokens = lines(encoded.out);
  ASSERT_EQ(tokens.size(), texts.size()) << encoded.out;
  for (size_t i = 0; i < texts.size(); i++) {
    EXPECT_EQ(tokens[i].size(), 50u) << texts[i];
    EXPECT_EQ(tokens[i].substr(0, 5), "[sx01") << texts[i];
  }
  // Only the first 32 bytes take part.
  EXPECT_EQ(tokens[3], tokens[4]);
#if VORLA_DEVELOPMENT_PAIR
  EXPECT_EQ(tokens[1], "[sx01cP8gZUNnn87nYS+YQMyosfpcuh7oxgixF9YlFjQzyCo=]");
#endif

  args = {"decode"};
  args.insert(args.end(), tokens.begin(), tokens.end());
  run_result decoded = host(args);
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  std::vector<std::string> expected;
  for (const std::string& t : texts) expected.push_back(shown(t));
  EXPECT_EQ(lines(decoded.out), expected);

  run_result bytes = host({"decode", "--hex", tokens[1], tokens[4]});
  ASSERT_EQ(bytes.status, 0) << bytes.err;
  EXPECT_EQ(lines(bytes.out), (std::vector<std::string>{
                                  hex(std::string("hello") + std::string(27, '\0')),
                                  hex(texts[3]),
                              }));
}


TEST(Codec, StreamsLinesWithEitherEnding) {
  std::vector<stream_line> texts;
  const std::string input = stream_input(&texts);

  run_result encoded = host({"encode", "--cut", "-"}, input);
  ASSERT_EQ(encoded.status, 0) << encoded.err;
  std::vector<std::string> tokens = lines(encoded.out);
  ASSERT_EQ(tokens.size(), texts.size());
  // With no TEXT, input that is not a terminal is read too.
  run_result piped = host({"encode", "--cut"}, input);
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_TRUE(piped.out == encoded.out) << "encode without '-' differs from encode -";

  // A line's ending is no part of its text: the tokens are those of the
  // texts given as arguments.
  const std::vector<size_t> sample = {1, 2, 6, 7, texts.size() - 2, texts.size() - 1};
  std::vector<std::string> sample_texts;
  for (size_t i : sample) sample_texts.push_back(texts[i].text.substr(0, 40));
  std::vector<std::string> sample_tokens = encode_all(sample_texts);
  for (size_t k = 0; k < sample.size(); k++) {
    EXPECT_EQ(tokens[sample[k]], sample_tokens[k]) << "line " << sample[k] + 1;
  }

  std::string token_lines;
  for (size_t i = 0; i < tokens.size(); i++) token_lines += tokens[i] + (i % 3 ? "\n" : "\r\n");
  run_result decoded = host({"decode"}, token_lines);
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  std::vector<std::string> back = lines(decoded.out);
  ASSERT_EQ(back.size(), texts.size());
  for (size_t i = 0; i < texts.size(); i++) {
    ASSERT_EQ(back[i], shown(texts[i].text)) << "line " << i + 1;
  }

  run_result verified = host({"verify", "-"}, token_lines);
  EXPECT_EQ(verified.status, 1) << verified.err;
  std::vector<std::string> verdicts = lines(verified.out);
  ASSERT_EQ(verdicts.size(), texts.size());
  size_t valid = 0;
  for (size_t i = 0; i < texts.size(); i++) {
    std::string expected = texts[i].verdict;
    if (expected == "valid") {
      valid++;
    } else {
      expected = "invalid: standard input, line " + std::to_string(i + 1) + ": " + expected;
    }
    ASSERT_EQ(verdicts[i].rfind(expected, 0), 0u) << "line " << i + 1 << ": " << verdicts[i];
  }
  EXPECT_EQ(verified.err, "vorla-host: verify: " + std::to_string(valid) + " valid, " +
                              std::to_string(texts.size() - valid) + " invalid\n");
}


TEST(Verify, GoodOtherKeyAndDamagedTokens) {
  const std::vector<std::string> good =
      encode_all({"hello, VORLA", "", "0123456789abcdef0123456789abcdef"});
  const std::string hello = good[0];
  // "hello, VORLA" under the development pair and under key
  // 00112233445566778899aabbccddeeff, vector ffeeddccbbaa99887766554433221100
  // (openssl enc -aes-128-cbc -nopad); whichever this module's is not.
  const std::string development = "[sx013syj+d78aPnp2eMKmbzrngaBFwuA+Upj0KOiRvU1oC0=]";
  const std::string other_pair = "[sx017BzTDBO9KNZAWOiBMJusrmLQdp5NYAvDtXEcdC1gWow=]";
  const std::string other_key = hello == other_pair ? development : other_pair;

  auto with = [&](size_t at, char c) {
    std::string t = hello;
    t[at] = c;
    return t;
  };
  auto another_digit = [&](size_t at) { return with(at, hello[at] == 'A' ? 'B' : 'A'); };
  const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const int last_value = int(std::string(digits).find(hello[47]));
  const char* damaged = "(made with another key, or damaged)";
  const struct {
    std::string name;
    std::string token;
    std::string verdict;  // "valid", or what the line after "invalid: " holds
  } cases[] = {
      {"good", hello, "valid"},
      {"good, empty text", good[1], "valid"},
      {"good, 32 bytes", good[2], "valid"},
      {"other key", other_key, damaged},
      {"empty", "", "0 characters, where a token has 50"},
      {"last character lost", hello.substr(0, 49), "49 characters, where a token has 50"},
      {"one character more", hello + "]", "51 characters, where a token has 50"},
      {"another tag", with(4, '2'), "does not begin with [sx01"},
      {"closing bracket", with(49, ')'), "does not end with ]"},
      {"not a digit", with(19, '*'), "character 20 ('*') is not a Base64 digit"},
      {"space", with(19, ' '), "character 20 (byte 0x20) is not a Base64 digit"},
      {"early padding", with(29, '='), "'=' at character 30, before the last digit"},
      {"no padding", with(48, 'A'), "character 49 is 'A', where '=' belongs"},
      {"unused bits set", with(47, digits[last_value ^ 1]), "character 48 ("},
      {"digit in the first block", another_digit(10), damaged},
      {"digit in the second block", another_digit(40), damaged},
      {"high bit of the last digit", with(47, digits[last_value ^ 32]), damaged},
  };
  std::vector<std::string> args = {"verify"};
  for (const auto& c : cases) args.push_back(c.token);
  run_result r = host(args);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "vorla-host: verify: 3 valid, 14 invalid\n");
  std::vector<std::string> verdicts = lines(r.out);
  ASSERT_EQ(verdicts.size(), sizeof cases / sizeof cases[0]) << r.out;
  for (size_t i = 0; i < verdicts.size(); i++) {
    const auto& c = cases[i];
    if (c.verdict == "valid") {
      EXPECT_EQ(verdicts[i], "valid") << c.name;
    } else {
      const std::string where = "invalid: argument " + std::to_string(i + 1) + ": ";
      EXPECT_EQ(verdicts[i].rfind(where, 0), 0u) << c.name << ": " << verdicts[i];
      EXPECT_NE(verdicts[i].find(c.verdict), std::string::npos) << c.name << ": " << verdicts[i];
    }
  }

  // The same faults of form where view and rekey find such a token in a
  // file, its characters all of the alphabet: the scan that reads them in
  // one pass tells the form too, and must tell it as verify does.
  for (const auto& c : cases) {
    if (c.name != "early padding" && c.name != "no padding" && c.name != "unused bits set") continue;
    const std::string line = "key = " + c.token + "\n";
    run_result viewed = host({"view"}, line);
    EXPECT_EQ(viewed.status, 1) << c.name << ": " << viewed.err;
    EXPECT_EQ(viewed.out, line) << c.name;
    EXPECT_NE(viewed.err.find("-:1:7: shown as it is: " + c.verdict), std::string::npos) << c.name << ": " << viewed.err;
    run_result rekeyed = host({"rekey", "--from", module_file(), "--to", other_module()}, line);
    EXPECT_EQ(rekeyed.status, 1) << c.name << ": " << rekeyed.err;
    EXPECT_NE(rekeyed.err.find("-:1:7: left as it is: " + c.verdict), std::string::npos) << c.name << ": " << rekeyed.err;
  }

  run_result all_good = host({"verify", hello, cases[1].token});
  EXPECT_EQ(all_good.status, 0);
  EXPECT_EQ(all_good.out, "valid\nvalid\n");
  EXPECT_EQ(all_good.err, "vorla-host: verify: 2 valid, 0 invalid\n");

  // --quiet: the summary alone, the status as ever.
  for (const char* quiet : {"-q", "--quiet"}) {
    run_result q = host({"verify", quiet, hello, "[sx01]"});
    EXPECT_EQ(q.status, 1) << quiet;
    EXPECT_EQ(q.out, "") << quiet;
    EXPECT_EQ(q.err, "vorla-host: verify: 1 valid, 1 invalid\n") << quiet;
  }
}


TEST(Verify, OtherEncodingsNeedBytes) {
  // Latin-1 "\xe9t\xe9" is not UTF-8; UTF-8 that the 32-byte limit cuts
  // short still is.
  run_result tokens = host({"encode", "--cut"}, "\xe9t\xe9\n0123456789abcdef0123456789abcde\xc3\xa9\n");
  ASSERT_EQ(tokens.status, 0) << tokens.err;
  std::vector<std::string> t = lines(tokens.out);
  ASSERT_EQ(t.size(), 2u);
  run_result strict = host({"verify", t[0], t[1]});
  EXPECT_EQ(strict.status, 1);
  EXPECT_EQ(lines(strict.out), (std::vector<std::string>{
                                   "invalid: argument 1: decodes to bytes that are not UTF-8 at "
                                   "byte 1 (made with another key, or damaged)",
                                   "valid",
                               }));
  run_result bytes = host({"verify", "--bytes", t[0], t[1]});
  EXPECT_EQ(bytes.status, 0) << bytes.out;
  EXPECT_EQ(bytes.out, "valid\nvalid\n");
}


TEST(Call, AnyFunctionByName) {
  const std::string hello = encode_all({"hello"})[0];
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"call", "test", "copy me"}, "copy me"},
      {{"call", "test", ""}, ""},
      {{"call", "test", std::string(20000, 'a')}, std::string(20000, 'a')},  // past any small buffer
      {{"call", "test", "a", "dest"}, "a"},  // the caller's own destination
      {{"call", "encode", "hello"}, hello},
      {{"call", "decode", hello}, "hello"},
  };
  for (const auto& c : cases) {
    run_result r = host(c.args);
    EXPECT_EQ(r.status, 0) << describe(c.args) << "\n" << r.err;
    EXPECT_EQ(r.err, "") << describe(c.args);
    EXPECT_TRUE(r.out == c.out + "\n") << describe(c.args) << "\n" << r.out.substr(0, 200);
  }
}

#if !defined(_WIN32)
#if !defined(VORLA_EMULATOR)

// As a coprocess: a program writes one line to the tool on a pipe and
// waits for the answer before it writes the next; each answer comes while
// the pipe is still open.
TEST(Codec, AnswersEachLineOfAPipeAtOnce) {
  const std::vector<std::string> texts = {"first", "second"};
  const std::vector<std::string> tokens = encode_all(texts);
  const struct {
    const char* command;
    std::vector<std::string> asked, answers;
  } cases[] = {
      {"encode", texts, tokens},
      {"decode", tokens, texts},
  };
  for (const auto& c : cases) {
    int input = -1, errors = -1, output = -1;
    const pid_t child = waiting_on_input({c.command}, &input, &errors, &output);
    ASSERT_GT(child, 0);
    std::string got;
    for (size_t i = 0; i < c.asked.size(); i++) {
      const std::string line = c.asked[i] + "\n";
      ASSERT_EQ(write(input, line.data(), line.size()), ssize_t(line.size()));
      const std::string want = c.answers[i] + "\n";
      got.clear();
      while (got.size() < want.size()) {
        pollfd answer{output, POLLIN, 0};
        if (poll(&answer, 1, 5000) <= 0) break;
        char piece[256];
        ssize_t n = read(output, piece, sizeof piece);
        if (n <= 0) break;
        got.append(piece, size_t(n));
      }
      EXPECT_EQ(got, want) << c.command << " line " << i + 1 << ": no answer while its input stays open";
    }
    close(input);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.command << " " << status;
    close(output);
    close(errors);
  }
}

#endif
#endif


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


TEST(Info, JsonGivesTheSame) {
  run_result r = host({"info", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string path;
  for (char c : module_file()) path += c == '\\' ? std::string("\\\\") : std::string(1, c);
  EXPECT_EQ(r.out, "{\"path\":\"" + path +
                       "\",\"name\":\"VORLA\",\"functions\":["
                       "{\"name\":\"encode\",\"argument_count\":1,\"type_string\":\"AA\"},"
                       "{\"name\":\"decode\",\"argument_count\":1,\"type_string\":\"AA\"},"
                       "{\"name\":\"test\",\"argument_count\":2,\"type_string\":\"AA\"}],"
                       "\"key_check\":\"" + built_key_check() + "\",\"development_key\":" +
                       (VORLA_DEVELOPMENT_PAIR ? "true" : "false") + ",\"problems\":[]}\n");
  run_result broken = host({"info", "--json", "--module", fixture("unexpected")});
  EXPECT_EQ(broken.status, 1);
  EXPECT_NE(broken.out.find("\"name\":\"OTHER\""), std::string::npos) << broken.out;
  EXPECT_NE(broken.out.find("\"key_check\":null,\"development_key\":null"), std::string::npos)
      << broken.out;
  EXPECT_NE(broken.out.find("\"problems\":[\"leading byte 3 is 7, not zero\","), std::string::npos)
      << broken.out;
  // A path in UTF-8 is the same path to a JSON reader.
  scratch_folder folder{temporary_path("\xd0\x9f\xd0\xb0\xd0\xbf\xd0\xba\xd0\xb0"), {}};
  ASSERT_TRUE(make_folder(folder.path));
  const std::string copy = folder.add(std::string("Vorla") + module_suffix, read_file(module_file()));
  run_result named = host({"info", "--json", "--module", copy});
  EXPECT_EQ(named.status, 0) << named.err;
  std::string json_path;
  for (char c : copy) json_path += c == '\\' ? std::string("\\\\") : std::string(1, c);
  EXPECT_EQ(named.out.rfind("{\"path\":\"" + json_path + "\",", 0), 0u) << named.out;
}

#if !defined(_WIN32) && !defined(VORLA_EMULATOR)

// A text typed at a terminal: asked twice, never echoed, refused when the
// two differ or it is empty; no terminal, no text.
TEST(Encode, PromptReadsTheTerminalWithEchoOff) {
  const struct {
    std::string first, second;
    int status;
    std::string said;  // on the terminal, or its error
  } cases[] = {
      {"pass phrase", "pass phrase", 0, ""},
      {"one", "other", 2, "the two texts differ; nothing encoded"},
      {"", "", 2, "an empty text; nothing encoded"},
      // Named as what it is, not as an argument on the command line.
      {std::string(40, 'p'), std::string(40, 'p'), 2,
       "vorla-host: encode: --prompt: the text: 40 bytes, more than the 32 a token holds; --cut takes the first 32"},
  };
  for (const auto& c : cases) {
    std::string screen;
    int status = run_on_terminal({beside("vorla-host"), "encode", "--prompt"}, {c.first, c.second}, &screen);
    EXPECT_EQ(status, c.status) << screen;
    EXPECT_NE(screen.find("Text: "), std::string::npos) << screen;
    EXPECT_NE(screen.find("Again: "), std::string::npos) << screen;
    if (!c.first.empty()) {
      EXPECT_EQ(screen.find(c.first), std::string::npos) << "echoed: " << screen;
    }
    if (c.status == 0) {
      EXPECT_NE(screen.find(encode_all({c.first})[0]), std::string::npos) << screen;
    } else {
      EXPECT_NE(screen.find(c.said), std::string::npos) << screen;
    }
  }
  // Echo is on again however the prompt ends: answered, or Ctrl-C at it.
  const struct {
    std::vector<std::string> answers;
    int status;
  } endings[] = {{{"pass phrase", "pass phrase"}, 0}, {{"\x03"}, 130}, {{"typed", "\x03"}, 130}};
  // Stopped at the prompt and continued, the text is still not shown as it
  // is typed, though the shell turned echo on while it was stopped.
  for (const std::vector<std::string>& answers :
       {std::vector<std::string>{stop_and_continue, "pass phrase", "pass phrase"},
        std::vector<std::string>{"pass phrase", stop_and_continue, "pass phrase"}}) {
    std::string screen;
    const int status = run_on_terminal({beside("vorla-host"), "encode", "--prompt"}, answers, &screen);
    EXPECT_EQ(status, 0) << screen;
    EXPECT_EQ(screen.find("pass phrase"), std::string::npos) << "echoed after a stop: " << screen;
    EXPECT_NE(screen.find(encode_all({"pass phrase"})[0]), std::string::npos) << screen;
  }
  for (const auto& e : endings) {
    std::string screen;
    bool echo = false;
    const int status = run_on_terminal({beside("vorla-host"), "encode", "--prompt"}, e.answers, &screen, &echo);
    EXPECT_EQ(status, e.status) << screen;
    EXPECT_TRUE(echo) << "echo left off after " << e.answers.size() << " answers: " << screen;
  }
  run_result none = run_program("/usr/bin/setsid", {"-w", beside("vorla-host"), "encode", "--prompt"}, "");
  EXPECT_EQ(none.status, 2) << none.err;
  EXPECT_NE(none.err.find("encode: --prompt: no terminal to read the text from"), std::string::npos) << none.err;
}


// A signal at the prompt gives the terminal back as it was, echo on, and
// throws away what was typed ahead, which the shell would otherwise read as
// its next command; a stop gives it back while stopped and takes echo off
// again when continued; a stopped prompt ends on the signal that ends it.
TEST(Encode, PromptSignalsLeaveTheTerminalAsItWas) {
  for (int signal : {SIGALRM, SIGHUP, SIGINT, SIGPIPE, SIGQUIT, SIGTERM}) {
    prompt_terminal t;
    ASSERT_TRUE(t.start());
    ASSERT_TRUE(t.read_until("Text: ")) << t.screen;
    t.type("HALFSECRET");
    usleep(200000);
    kill(-t.job, signal);
    usleep(300000);
    EXPECT_TRUE(t.echoes()) << strsignal(signal);
    t.type("\n");
    ASSERT_TRUE(t.read_until("]")) << strsignal(signal) << ": " << t.screen;
    EXPECT_NE(t.screen.find("status:" + std::to_string(128 + signal) + " left:[]"), std::string::npos)
        << strsignal(signal) << ": " << t.screen;
    EXPECT_EQ(t.screen.find("HALFSECRET"), std::string::npos) << strsignal(signal) << ": " << t.screen;
  }
  for (int signal : {SIGTSTP, SIGTTIN, SIGTTOU}) {
    prompt_terminal t;
    ASSERT_TRUE(t.start());
    ASSERT_TRUE(t.read_until("Text: ")) << t.screen;
    kill(t.job, signal);
    ASSERT_TRUE(t.read_until("[stopped]")) << strsignal(signal) << ": " << t.screen;
    EXPECT_TRUE(t.echoes()) << strsignal(signal) << ": echo left off while stopped";
    t.tell('f');
    bool quiet = false;
    for (int i = 0; i < 100 && !quiet; i++) {
      quiet = !t.echoes();
      if (!quiet) usleep(20000);
    }
    EXPECT_TRUE(quiet) << strsignal(signal) << ": echo on after fg";
    t.type("pass phrase\n");
    ASSERT_TRUE(t.read_until("Again: ")) << t.screen;
    t.type("pass phrase\n");
    usleep(300000);
    t.type("\n");
    ASSERT_TRUE(t.read_until("left:[")) << t.screen;
    EXPECT_NE(t.screen.find("status:0"), std::string::npos) << strsignal(signal) << ": " << t.screen;
    EXPECT_EQ(t.screen.find("pass phrase"), std::string::npos) << strsignal(signal) << ": " << t.screen;
  }
  // Stopped, then ended by kill %1 while in the background: at once, not
  // when brought back with fg.
  {
    prompt_terminal t;
    ASSERT_TRUE(t.start());
    ASSERT_TRUE(t.read_until("Text: ")) << t.screen;
    kill(t.job, SIGTSTP);
    ASSERT_TRUE(t.read_until("[stopped]")) << t.screen;
    t.tell('k');
    usleep(500000);
    t.type("\n");
    EXPECT_TRUE(t.read_until("status:143")) << "a stopped prompt is not ended by kill %1: " << t.screen;
    EXPECT_TRUE(t.echoes());
  }
  // The line is read into a buffer of its own size, never grown: longer is
  // refused.
  for (size_t length : {size_t(1023), size_t(1024)}) {
    prompt_terminal t;
    ASSERT_TRUE(t.start());
    ASSERT_TRUE(t.read_until("Text: ")) << t.screen;
    t.type(std::string(length, 'p') + "\n");
    if (length == 1023) {
      ASSERT_TRUE(t.read_until("Again: ")) << t.screen;
      t.type(std::string(length, 'p') + "\n");
    }
    t.type("\n");
    ASSERT_TRUE(t.read_until("left:[")) << t.screen;
    EXPECT_NE(t.screen.find(length == 1023 ? "1023 bytes, more than the 32 a token holds"
                                           : "the line typed is longer than 1023 bytes"),
              std::string::npos)
        << t.screen;
  }
}

#endif

#if !defined(_WIN32) && !defined(VORLA_EMULATOR)
#if !defined(VORLA_EMULATOR) && !VORLA_SANITIZED
// No block vorla-host gives back to the heap still holds a text in the
// clear: each copy of a secret (a growing string's old buffers, the line
// read, the output, the module's decoded block) is wiped before it goes. A
// preloaded shim looks into every block freed.
TEST(Secrets, NoBlockGivenBackHoldsATextInTheClear) {
  const std::string secret = "secret-mark-7731";  // past a short string's room
  scratch_folder folder{temporary_path("secrets"), {}};
  ASSERT_TRUE(make_folder(folder.path));
  const std::string log = folder.path + "/freed.log";
  folder.files.push_back(log);
  const std::string token = encode_all({secret + "-and-more"})[0];
  const std::string tokens = folder.add("tokens.ini", "a=" + token + "\nb=" + encode_all({secret + "-b"})[0] + "\n");
  const std::string marks = folder.add("marks.ini", "a=[sx01:" + secret + "-in-a-mark]\n");
  const std::string viewed = "a=[sx01:" + secret + "-and-more]\n";
  // A file of some 200 KB: the texts grow through many sizes of block.
  std::string many;
  for (int i = 0; i < 3500; i++) many += "k" + std::to_string(i) + "=" + token + "\n";
  const std::string big = folder.add("big.ini", many);
  const std::string editor = folder.add("editor.sh", "#!/bin/sh\nsed -i 's/-and-more]/-and-other-words]/' \"$1\"\n");
  ASSERT_EQ(chmod(editor.c_str(), 0700), 0);
  const std::vector<std::string> shim = {"/usr/bin/env", "LD_PRELOAD=" + beside("vorla_free_check.so"),
                                         "VORLA_SECRET=" + secret, "VORLA_FREE_LOG=" + log, "VISUAL=" + editor,
                                         beside("vorla-host")};
  const struct {
    std::vector<std::string> args;
    std::string input;
  } cases[] = {
      {{"encode", secret + "-an-argument"}, ""},
      {{"encode"}, secret + "-on-a-line\n"},
      {{"encode", "--escaped"}, secret + "\\x41-escaped-too\n"},
      {{"decode", token}, ""},
      {{"decode"}, token + "\n"},
      {{"verify", token}, ""},
      {{"view", tokens}, ""},
      {{"view"}, "a=" + token + "\n"},
      {{"seal"}, viewed},
      {{"seal", marks}, ""},
      {{"edit", tokens}, ""},
      {{"edit", big}, ""},
      {{"rekey", "--from", module_file(), "--to", other_module(), tokens}, ""},
      {{"call", "decode", token}, ""},
      {{"call", "encode", secret + "-called"}, ""},
      {{"call", "test", secret + "-tested"}, ""},
  };
  auto freed_with_secret = [&] {
    std::string found;
    for (const std::string& line : lines(read_file(log))) {
      if (line.rfind("vorla-host: ", 0) == 0) found += line + "\n";
    }
    remove_file(log);
    return found;
  };
  for (const auto& c : cases) {
    std::vector<std::string> args(shim.begin() + 1, shim.end());
    args.insert(args.end(), c.args.begin(), c.args.end());
    run_result r = run_program(shim[0], args, c.input);
    EXPECT_LE(r.status, 1) << describe(c.args) << "\n" << r.err;
    EXPECT_EQ(freed_with_secret(), "") << describe(c.args);
  }
  EXPECT_NE(read_file(tokens).find("a=[sx01"), std::string::npos);
  // Typed at a terminal.
  std::vector<std::string> prompted = shim;
  prompted.insert(prompted.end(), {"encode", "--prompt"});
  std::string screen;
  EXPECT_EQ(run_on_terminal(prompted, {secret + "-typed", secret + "-typed"}, &screen), 0) << screen;
  EXPECT_EQ(freed_with_secret(), "") << "encode --prompt";
}

#endif
#endif

}  // namespace
