// vorla-host encode, decode, verify, info and call end to end, with the
// usage every command shares.
#include "host_support.h"

namespace {

// VORLA_VERSION has to be a string literal, since it is joined to its neighbours when the test is
// compiled. Both streams are compared whole, so one extra line or warning fails.
TEST(Usage, VersionIsTheProjectVersion) {
  run_result r = host({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "vorla-host " VORLA_VERSION "\n");
  EXPECT_EQ(r.err, "");
}


// Help is asked for before the command, after it and by the word help. Only the first line is held
// fixed, so the text below it can change without touching this table.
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
    // Where the output has no newline, find gives npos and substr keeps everything, so a one-line
    // help is compared whole.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), c.first_line) << describe(c.args);
  }
}


// Each row pairs a whole command line with the cause expected for it. An option can be known and
// still be refused: --escaped belongs to encode, so decode turns it down. Three arguments are the
// first count too many for test, which takes one or two.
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


// The output is compared line by line, column spacing included. What differs between builds comes
// from module_file(), built_key_check() and VORLA_DEVELOPMENT_PAIR; the last is used as an
// expression here, so it must be defined to a value, 0 as well as 1.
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


// Later lines pick texts and tokens by index: 1 is "hello", 3 is exactly 32 bytes, and 4 is the
// same 32 bytes with 24 more. A text inserted before these shifts what the checks below refer to.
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
  // The "--" ends the options, so the text that begins with "-a" is taken as a text. --cut is
  // needed for the 56-byte one, which is longer than the 32 bytes a token holds.
  std::vector<std::string> args = {"encode", "--cut", "--"};
  args.insert(args.end(), texts.begin(), texts.end());
  run_result encoded = host(args);
  ASSERT_EQ(encoded.status, 0) << encoded.err;
  std::vector<std::string> tokens = lines(encoded.out);
  // A fatal check, because the loop below indexes tokens by the count of texts.
  ASSERT_EQ(tokens.size(), texts.size()) << encoded.out;
  for (size_t i = 0; i < texts.size(); i++) {
    // 50 is 5 characters of "[sx01", 44 of Base64 and the closing bracket. 32 bytes make 43 digits
    // and one '=', whatever the length of the text, the empty one included.
    EXPECT_EQ(tokens[i].size(), 50u) << texts[i];
    EXPECT_EQ(tokens[i].substr(0, 5), "[sx01") << texts[i];
  }
  // Only the first 32 bytes take part.
  EXPECT_EQ(tokens[3], tokens[4]);
#if VORLA_DEVELOPMENT_PAIR
  // A fixed token notices a change that encode and decode make alike, which the round trip below
  // would pass. It holds for the development pair alone, hence the condition.
  EXPECT_EQ(tokens[1], "[sx01cP8gZUNnn87nYS+YQMyosfpcuh7oxgixF9YlFjQzyCo=]");
#endif

  args = {"decode"};
  args.insert(args.end(), tokens.begin(), tokens.end());
  run_result decoded = host(args);
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  std::vector<std::string> expected;
  // The comparison is with the printed form of a text, not its raw bytes. The 56-byte text comes
  // back as its first 32 bytes, so shown() has to account for the cut as well.
  for (const std::string& t : texts) expected.push_back(shown(t));
  EXPECT_EQ(lines(decoded.out), expected);

  // --hex gives the full 32 bytes: the 5 of "hello" and 27 zeros that plain decode leaves out.
  // tokens[4] was made from the longer text, yet its bytes are those of texts[3].
  run_result bytes = host({"decode", "--hex", tokens[1], tokens[4]});
  ASSERT_EQ(bytes.status, 0) << bytes.err;
  EXPECT_EQ(lines(bytes.out), (std::vector<std::string>{
                                  hex(std::string("hello") + std::string(27, '\0')),
                                  hex(texts[3]),
                              }));
}


TEST(Codec, StreamsLinesWithEitherEnding) {
  std::vector<stream_line> texts;
  // The call returns the raw input and fills texts with one entry a line, holding the text and the
  // verdict verify should give. Output line i is matched with texts[i] from here on.
  const std::string input = stream_input(&texts);

  run_result encoded = host({"encode", "--cut", "-"}, input);
  ASSERT_EQ(encoded.status, 0) << encoded.err;
  std::vector<std::string> tokens = lines(encoded.out);
  ASSERT_EQ(tokens.size(), texts.size());
  // With no TEXT, input that is not a terminal is read too.
  run_result piped = host({"encode", "--cut"}, input);
  EXPECT_EQ(piped.status, 0) << piped.err;
  // EXPECT_TRUE on the comparison keeps both whole streams out of the failure message, which
  // EXPECT_EQ would print.
  EXPECT_TRUE(piped.out == encoded.out) << "encode without '-' differs from encode -";

  // A line's ending is no part of its text: the tokens are those of the
  // texts given as arguments.
  const std::vector<size_t> sample = {1, 2, 6, 7, texts.size() - 2, texts.size() - 1};
  std::vector<std::string> sample_texts;
  // 40 bytes is still more than the 32 that count, so shortening a long line for use as an
  // argument leaves its token the same.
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
    // A fatal check, so that one slip in the stream is reported at its first line and not again
    // for every line after it.
    ASSERT_EQ(back[i], shown(texts[i].text)) << "line " << i + 1;
  }

  run_result verified = host({"verify", "-"}, token_lines);
  // Status 1 is right here although the tokens are undamaged: some of the texts are not ones
  // verify accepts, and a single invalid token is enough for it.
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
    // rfind with position 0 looks at the start alone, which makes this a test for a prefix: the
    // tool may add detail after the expected words.
    ASSERT_EQ(verdicts[i].rfind(expected, 0), 0u) << "line " << i + 1 << ": " << verdicts[i];
  }
  EXPECT_EQ(verified.err, "vorla-host: verify: " + std::to_string(valid) + " valid, " +
                              std::to_string(texts.size() - valid) + " invalid\n");
}


// All 17 tokens go through one run, and verdict i answers row i. A row added or removed changes
// the counts in the summary and, for bad tokens, the argument numbers; row 1, the empty text, is
// used again further down.
TEST(Verify, GoodOtherKeyAndDamagedTokens) {
  const std::vector<std::string> good =
      encode_all({"hello, VORLA", "", "0123456789abcdef0123456789abcdef"});
  const std::string hello = good[0];
  // "hello, VORLA" under the development pair and under key
  // 00112233445566778899aabbccddeeff, vector ffeeddccbbaa99887766554433221100
  // (openssl enc -aes-128-cbc -nopad); whichever this module's is not.
  const std::string development = "[sx013syj+d78aPnp2eMKmbzrngaBFwuA+Upj0KOiRvU1oC0=]";
  const std::string other_pair = "[sx017BzTDBO9KNZAWOiBMJusrmLQdp5NYAvDtXEcdC1gWow=]";
  // A module built with neither of the two pairs gets other_pair, which is foreign to it too.
  const std::string other_key = hello == other_pair ? development : other_pair;

  // Positions here count from 0 while the messages count from 1: with(19, '*') is reported as
  // character 20. The lambda changes a copy, so hello stays good for the other rows.
  auto with = [&](size_t at, char c) {
    std::string t = hello;
    t[at] = c;
    return t;
  };
  // The result differs from hello at that place and is still a Base64 digit, so only the decoded
  // bytes can give it away. Position 10 lies in bytes 3 and 4 of the encrypted data, position 40
  // in byte 26, past the first 16-byte block. In CBC the latter leaves the first 16 bytes of text
  // intact, so "hello, VORLA" itself still reads correctly.
  auto another_digit = [&](size_t at) { return with(at, hello[at] == 'A' ? 'B' : 'A'); };
  // The digits stand in order of their Base64 value, so an index into this string is the six-bit
  // value.
  const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Position 47 holds the 43rd and last digit. 43 digits carry 258 bits for 256 bits of data, so
  // its two low bits must be zero. If it is '0', value 52, then ^ 1 gives 53, '1', with an unused
  // bit set: a fault of form. ^ 32 gives 20, 'U', which is well formed but decodes to another last
  // byte.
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
  // The size has to match before the loop, which uses the index of a verdict to reach into cases.
  ASSERT_EQ(verdicts.size(), sizeof cases / sizeof cases[0]) << r.out;
  for (size_t i = 0; i < verdicts.size(); i++) {
    const auto& c = cases[i];
    if (c.verdict == "valid") {
      EXPECT_EQ(verdicts[i], "valid") << c.name;
    } else {
      const std::string where = "invalid: argument " + std::to_string(i + 1) + ": ";
      EXPECT_EQ(verdicts[i].rfind(where, 0), 0u) << c.name << ": " << verdicts[i];
      // The cause is searched for anywhere in the line, since for a token of another key it comes
      // after a description of what the bytes decode to.
      EXPECT_NE(verdicts[i].find(c.verdict), std::string::npos) << c.name << ": " << verdicts[i];
    }
  }

  // The same faults of form where view and rekey find such a token in a
  // file, its characters all of the alphabet: the scan that reads them in
  // one pass tells the form too, and must tell it as verify does.
  for (const auto& c : cases) {
    // Rows are chosen by name, so one renamed in the table drops out of this loop without a
    // failure.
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
    // "[sx01]" fails by its length, 6 characters for 50, so the run has one token of each kind
    // whatever key the module holds.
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
  // The second line is 31 ASCII bytes and a two-byte character, 33 in all. The cut at 32 keeps the
  // first byte of that character and drops the second, which verify must not take for a wrong
  // encoding.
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
    // On a failure the first 200 characters are printed, not the 20000 of the long row.
    EXPECT_TRUE(r.out == c.out + "\n") << describe(c.args) << "\n" << r.out.substr(0, 200);
  }
}

#if !defined(_WIN32)
#if !defined(VORLA_EMULATOR)

// As a coprocess: a program writes one line to the tool on a pipe and
// waits for the answer before it writes the next; each answer comes while
// the pipe is still open.
TEST(Codec, AnswersEachLineOfAPipeAtOnce) {
  // Plain ASCII words, because the same strings serve as input to encode and as the exact output
  // expected of decode.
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
      // Cleared for each line, so that an answer is not made up from what an earlier one left.
      got.clear();
      // A pipe may hand over an answer in pieces, so reading goes on until the expected length is
      // there. A wait of 5 seconds without data, an error or the end of the output leaves the
      // loop, and the comparison below then reports what did arrive.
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
    // The end of its input is what lets the tool finish. Waiting for the child before this close
    // would leave each side waiting for the other.
    close(input);
    int status = 0;
    waitpid(child, &status, 0);
    // WEXITSTATUS has a meaning only for a child that exited by itself, so WIFEXITED is tested
    // first.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.command << " " << status;
    close(output);
    close(errors);
  }
}

#endif
#endif

TEST(Info, JsonGivesTheSame) {
  run_result r = host({"info", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string path;
  // JSON needs each backslash of a Windows path doubled. No other character is escaped here, so
  // the expected text holds for paths without quotes or control characters.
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
  // The comma after the closing quote requires at least one more problem to follow: the list does
  // not stop at the first.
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

}  // namespace
