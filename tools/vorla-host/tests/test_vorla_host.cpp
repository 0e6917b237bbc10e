// vorla-host end to end: the built program run as a user runs it, on the
// built module and on broken ones, its output and exit status checked.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "spawn.h"

namespace {

#if defined(_WIN32)
const char program_suffix[] = ".exe";
const char module_suffix[] = ".dll";
#else
const char program_suffix[] = "";
const char module_suffix[] = ".so";
#endif

// The tool, the module and the fixtures are all built beside this program.
std::string beside(const std::string& name) { return program_directory() + name; }
std::string module_file() { return beside(std::string("Vorla") + module_suffix); }
// fixture("no_bind") is vorla_fixture_no_bind.so, or .dll on Windows, beside this program.
std::string fixture(const std::string& name) {
  return beside("vorla_fixture_" + name + module_suffix);
}

run_result host(const std::vector<std::string>& args, const std::string& input = "") {
  return run_program(beside(std::string("vorla-host") + program_suffix), args, input);
}

// For failure messages only: {"info", "-m", "x"} gives vorla-host 'info' '-m' 'x', and quotes
// inside an argument are not escaped.
std::string describe(const std::vector<std::string>& args) {
  std::string s = "vorla-host";
  for (const std::string& a : args) s += " '" + a + "'";
  return s;
}

// lines splits output into its lines; every line must end in LF.
std::vector<std::string> lines(const std::string& text) {
  // "a\n\nb\n" gives "a", "" and "b"; an empty text gives no lines at all, so silence and a blank
  // line stay apart.
  std::vector<std::string> result;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      // The unfinished rest is still returned as a line, so the caller's own comparison can show
      // it; start then passes the end of text and the loop stops.
      ADD_FAILURE() << "output does not end in a line ending: " << text.substr(start);
      end = text.size();
    }
    result.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return result;
}

// expect_error checks a refusal: no output, one line on standard error
// that names the cause, the status given.
void expect_error(const run_result& r, int status, const std::string& cause,
                  const std::string& what) {
  // After a crash the status is a signal or exception and not an exit status, so the checks end
  // here. ASSERT leaves this function only, and a test looping over cases goes on to the next.
  ASSERT_TRUE(r.exited) << what << ": ended by signal or exception " << r.status;
  EXPECT_EQ(r.status, status) << what << "\n" << r.err;
  EXPECT_EQ(r.out, "") << what;
  ASSERT_EQ(lines(r.err).size(), 1u) << what << "\n" << r.err;
  // rfind from position 0 can match only at the very start, so a result of 0 means the line begins
  // with this prefix.
  EXPECT_EQ(r.err.rfind("vorla-host: ", 0), 0u) << what << "\n" << r.err;
  EXPECT_NE(r.err.find(cause), std::string::npos) << what << ": wants \"" << cause << "\"\n" << r.err;
}

std::string hex(const std::string& bytes) {
  std::string h;
  char digits[3];
  // unsigned char keeps bytes from 0x80 up positive; a signed 0xe9 would be widened and print as
  // ffffffe9.
  for (unsigned char c : bytes) {
    snprintf(digits, sizeof digits, "%02x", c);
    h += digits;
  }
  return h;
}

// shown is how decode prints a text: its first 32 bytes, control bytes escaped.
std::string shown(const std::string& text) {
  std::string s;
  // The cut is by bytes, so it may fall inside a UTF-8 sequence. Bytes from 0x80 up are passed on
  // unescaped, while a tab, being below 0x20, becomes \x09.
  for (unsigned char c : text.substr(0, 32)) {
    char escape[5];
    snprintf(escape, sizeof escape, "\\x%02x", c);
    s += c < 0x20 || c == 0x7f ? std::string(escape) : std::string(1, char(c));
  }
  return s;
}

// encode_all is the tokens of texts, made by one run of the tool.
std::vector<std::string> encode_all(const std::vector<std::string>& texts) {
  // After "--" a text may begin with a dash without being taken for an option.
  std::vector<std::string> args = {"encode", "--"};
  args.insert(args.end(), texts.begin(), texts.end());
  run_result r = host(args);
  // ASSERT macros return without a value and cannot stand in a function that returns one; EXPECT
  // records the failure and goes on.
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> tokens = lines(r.out);
  EXPECT_EQ(tokens.size(), texts.size()) << r.out;
  // If the output was short, the missing tokens become empty strings, so callers can index by text
  // without reading past the end.
  tokens.resize(texts.size());
  return tokens;
}

TEST(Usage, VersionIsTheProjectVersion) {
  run_result r = host({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "vorla-host " VORLA_VERSION "\n");
  EXPECT_EQ(r.err, "");
}

TEST(Usage, HelpOnEveryCommand) {
  // The option works on either side of the command because the tool reads its arguments before
  // acting; "help call" asks for the same through a command.
  const struct {
    std::vector<std::string> args;
    const char* first_line;
  } cases[] = {
      {{"--help"}, "usage: vorla-host [--module PATH] COMMAND [ARGUMENT...]"},
      {{"info", "--help"}, "usage: vorla-host [--module PATH] info"},
      {{"encode", "-h"}, "usage: vorla-host [--module PATH] encode [TEXT...]"},
      {{"decode", "--help"}, "usage: vorla-host [--module PATH] decode [--hex] [TOKEN...]"},
      {{"--help", "verify"}, "usage: vorla-host [--module PATH] verify [--bytes] [TOKEN...]"},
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
  // An empty string counts as a command name, so {"", "info"} fails on '' and never reaches info.
  // --hex is a real option, but of decode, so encode refuses it. test accepts 2 arguments, or 1
  // with the buffer supplied, so 3 is too many.
  const struct {
    std::vector<std::string> args;
    const char* cause;
  } cases[] = {
      {{}, "no command given"},
      {{"frobnicate"}, "unknown command 'frobnicate'"},
      {{"", "info"}, "unknown command ''"},
      {{"help", "frobnicate"}, "unknown command 'frobnicate'"},
      {{"encode", "--bogus", "x"}, "unknown option '--bogus' for encode"},
      {{"encode", "--hex", "x"}, "unknown option '--hex' for encode"},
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

// removed_file removes its file however the test ends.
struct removed_file {
  std::string path;
  ~removed_file() { remove(path.c_str()); }
};

TEST(BrokenModules, EachIsRefusedNamingTheCause) {
  const std::string text_file = temporary_path(std::string("text") + module_suffix);
  // Made before the file is written, so a write that fails halfway leaves nothing behind; remove
  // on a missing file just fails and its result is ignored.
  removed_file removed{text_file};
  ASSERT_TRUE(write_file(text_file, "a text file, not a shared library\n"));
  const struct {
    std::string module;
    int info_status;  // 2 where nothing binds, 1 where the record is wrong
    std::string cause;
  } cases[] = {
      {beside(std::string("no-such-module") + module_suffix), 2, "no such file"},
      {text_file, 2, "cannot load " + text_file},
      {fixture("no_bind"), 2, "exports no MAGIC_BIND"},
      {fixture("null_record"), 1, "MAGIC_BIND returned a null record"},
      {fixture("unreadable_record"), 1, "MAGIC_BIND returned an unreadable record"},
      {fixture("null_table"), 1, "the function table is a null pointer"},
      {fixture("no_functions"), 1, "the record lists no functions"},
      {fixture("many_functions"), 1, "the record lists 60000 functions"},
      {fixture("bad_name"), 1, "function 2: its name points to unreadable memory"},
      {fixture("null_entry"), 1, "decode: its entry address is null"},
  };
  for (const auto& c : cases) {
    // encode has to stop with status 2 whatever is wrong, while info reports on a faulty record
    // and gives 1 once there is a MAGIC_BIND to call.
    std::vector<std::string> encode = {"--module", c.module, "encode", "hello"};
    expect_error(host(encode), 2, c.cause, describe(encode));

    std::vector<std::string> info = {"info", "-m", c.module};
    run_result r = host(info);
    ASSERT_TRUE(r.exited) << describe(info) << ": ended by signal or exception " << r.status;
    EXPECT_EQ(r.status, c.info_status) << describe(info) << "\n" << r.err;
    // info may print more than one fault, so the cause is looked for anywhere in its errors, and
    // expect_error, which wants a single line, is not used.
    EXPECT_NE(r.err.find(c.cause), std::string::npos) << describe(info) << "\n" << r.err;
    if (c.info_status == 1) {
      EXPECT_EQ(r.out.rfind("module     " + c.module + "\n", 0), 0u) << describe(info) << "\n" << r.out;
    }
  }
}

TEST(BrokenModules, UnexpectedRecordIsReportedAndCalledThroughItsTable) {
  const std::string m = fixture("unexpected");
  run_result info = host({"--module", m, "info"});
  EXPECT_EQ(info.status, 1);
  // info shows the table as it stands, in its order and with the repeated encode on two lines. The
  // last column tells a name exported at another address ("not the export") from one not exported
  // at all ("no export").
  EXPECT_EQ(lines(info.out), (std::vector<std::string>{
                                 "module     " + m,
                                 "name       OTHER",
                                 "functions  4",
                                 "",
                                 "function  arguments  type  table pointer",
                                 "encode    1          AA    not the export encode",
                                 "decode    2          AA    no export decode",
                                 "tset      2          AB    no export tset",
                                 "encode    1          AA    not the export encode",
                             }));
  // Each deviation has its own message in the errors, so one run reports them all and does not
  // stop at the first.
  for (const char* deviation : {"leading byte 3 is 7, not zero",
                                "the module calls itself \"OTHER\", not \"VORLA\"",
                                "the record lists 4 functions; a host expects 3",
                                "no function named test", "decode takes 2 arguments, not 1",
                                "unexpected function \"tset\"", "function encode is listed twice",
                                "tset has type string \"AB\", not \"AA\"",
                                "encode: the table pointer is not the export of that name"}) {
    EXPECT_NE(info.err.find(std::string("vorla-host: info: ") + deviation), std::string::npos)
        << deviation << "\n" << info.err;
  }

  // The host binds through the table: encode is the table's, not the export.
  run_result encoded = host({"--module", m, "encode", "x"});
  EXPECT_EQ(encoded.status, 0) << encoded.err;
  EXPECT_EQ(encoded.out, "from the table\n");
  // tset is listed with two arguments and gets one here, so the tool supplies the second.
  run_result called = host({"--module", m, "call", "tset", "x"});
  EXPECT_EQ(called.status, 0) << called.err;
  EXPECT_EQ(called.out, "from the table\n");
  expect_error(host({"--module", m, "decode", "x"}), 2,
               "decode takes 2 arguments in the table, where a host passes 1", "decode");
}

TEST(Info, ListsTheBuiltModule) {
  run_result r = host({"info"});  // the default: the module beside the tool
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(lines(r.out), (std::vector<std::string>{
                              "module     " + module_file(),
                              "name       VORLA",
                              "functions  3",
                              "",
                              "function  arguments  type  table pointer",
                              "encode    1          AA    the export encode",
                              "decode    1          AA    the export decode",
                              "test      2          AA    the export test",
                          }));
}

TEST(Codec, ArgumentsRoundTrip) {
  // Besides the empty text and those of 32 bytes and more, the list has a leading dash, spaces,
  // quotes and trailing backslashes, which are easily garbled when a Windows command line is put
  // together and split again.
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
  std::vector<std::string> args = {"encode", "--"};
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
  // An exact token can be named only for a known key and vector, so this holds in builds with the
  // development pair alone.
  EXPECT_EQ(tokens[1], "[sx01cP8gZUNnn87nYS+YQMyosfpcuh7oxgixF9YlFjQzyCo=]");
#endif

  args = {"decode"};
  args.insert(args.end(), tokens.begin(), tokens.end());
  run_result decoded = host(args);
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  std::vector<std::string> expected;
  // The text with a tab and the one past 32 bytes do not come back as they went in; shown gives
  // the form decode prints.
  for (const std::string& t : texts) expected.push_back(shown(t));
  EXPECT_EQ(lines(decoded.out), expected);

  // --hex prints the whole block with its zero padding: "hello" is 5 bytes and 27 zeros. tokens[4]
  // was made from the longer text and decodes to the 32 bytes of texts[3].
  run_result bytes = host({"decode", "--hex", tokens[1], tokens[4]});
  ASSERT_EQ(bytes.status, 0) << bytes.err;
  EXPECT_EQ(lines(bytes.out), (std::vector<std::string>{
                                  hex(std::string("hello") + std::string(27, '\0')),
                                  hex(texts[3]),
                              }));
}

// A line of the stream test: its text and what verify says of its token.
struct stream_line {
  std::string text;
  std::string verdict;
};

// Lines of every kind, with LF and CRLF endings, a CR just before each
// multiple of every power of two from 4 KiB to 1 MiB, so that a reader's
// buffer of any such size ends between CR and LF at least once.
std::string stream_input(std::vector<stream_line>* lines) {
  // The space at the end belongs to the match; without it "byte 1" would also match "byte 10".
  const std::string not_utf8 = "invalid: decodes to bytes that are not UTF-8 at byte 1 ";
  // "a\x01" "b" is split because b is a hexadecimal digit and would otherwise become part of the
  // escape.
  const std::vector<stream_line> kinds = {
      {"", "valid"},
      {"hello", "valid"},
      {"0123456789abcdef0123456789abcdef and more", "valid"},
      {"\xc3\xa9t\xc3\xa9", "valid"},
      {"\xe9t\xe9 \xff\x80", not_utf8},
      {"a\x01" "b", "invalid: decodes to control byte 0x01 at byte 2 "},
      {"tab\there", "valid"},
      {"trailing space ", "valid"},
  };
  std::string input;
  size_t next_boundary = 4096;
  while (next_boundary <= (1u << 20)) {
    stream_line line = kinds[lines->size() % kinds.size()];
    line.text += std::to_string(lines->size());
    // With 100 bytes written and the boundary at 4096, gap is 3995. That many characters put the
    // CR at offset 4095, the last byte before the boundary, and the LF at 4096.
    size_t gap = next_boundary - 1 - input.size();  // where a CR would land on the boundary
    bool crlf = lines->size() % 2 == 1;
    // The longest kind has 41 characters and stays under 60 with its number and ending, so the
    // unsigned gap never wraps below zero.
    if (gap <= 60) {  // more than any other line takes, so none overshoots
      line = {std::string(gap, 'x'), "valid"};
      crlf = true;
      // Doubling gives one such line for each power of two from 4096 to 1048576, nine in all.
      next_boundary *= 2;
    }
    lines->push_back(line);
    input += line.text + (crlf ? "\r\n" : "\n");
  }
  lines->push_back({std::string(100000, 'L'), "valid"});  // longer than any reader's piece
  input += lines->back().text + "\r\n";
  // Without an ending, so the reader has to hand out what is left when input ends.
  lines->push_back({"last line, no ending", "valid"});
  input += lines->back().text;
  return input;
}

TEST(Codec, StreamsLinesWithEitherEnding) {
  std::vector<stream_line> texts;
  const std::string input = stream_input(&texts);

  run_result encoded = host({"encode", "-"}, input);
  ASSERT_EQ(encoded.status, 0) << encoded.err;
  std::vector<std::string> tokens = lines(encoded.out);
  ASSERT_EQ(tokens.size(), texts.size());
  // With no TEXT, input that is not a terminal is read too.
  run_result piped = host({"encode"}, input);
  EXPECT_EQ(piped.status, 0) << piped.err;
  // Compared as a plain condition, since EXPECT_EQ would print both outputs, each thousands of
  // lines long, on a failure.
  EXPECT_TRUE(piped.out == encoded.out) << "encode without '-' differs from encode -";

  // A line's ending is no part of its text: the tokens are those of the
  // texts given as arguments.
  const std::vector<size_t> sample = {1, 2, 6, 7, texts.size() - 2, texts.size() - 1};
  // The sample has lines ended by LF (2 and 6), by CRLF (1, 7 and the long one) and the last line
  // without an ending. The kinds with control bytes or bytes that are not UTF-8 are not passed as
  // arguments.
  std::vector<std::string> sample_texts;
  // Cut to 40 bytes to keep the 100000-byte line off the command line; the token is the same, as
  // only the first 32 bytes count.
  for (size_t i : sample) sample_texts.push_back(texts[i].text.substr(0, 40));
  std::vector<std::string> sample_tokens = encode_all(sample_texts);
  for (size_t k = 0; k < sample.size(); k++) {
    EXPECT_EQ(tokens[sample[k]], sample_tokens[k]) << "line " << sample[k] + 1;
  }

  std::string token_lines;
  // The token lines get mixed endings as well: CRLF for 0, 3, 6 and so on, LF for the rest.
  for (size_t i = 0; i < tokens.size(); i++) token_lines += tokens[i] + (i % 3 ? "\n" : "\r\n");
  run_result decoded = host({"decode"}, token_lines);
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  std::vector<std::string> back = lines(decoded.out);
  ASSERT_EQ(back.size(), texts.size());
  for (size_t i = 0; i < texts.size(); i++) {
    ASSERT_EQ(back[i], shown(texts[i].text)) << "line " << i + 1;
  }

  run_result verified = host({"verify", "-"}, token_lines);
  // Status 1 is right here although every token is the module's own: some of the texts hold
  // control bytes or are not UTF-8.
  EXPECT_EQ(verified.status, 1) << verified.err;
  std::vector<std::string> verdicts = lines(verified.out);
  ASSERT_EQ(verdicts.size(), texts.size());
  for (size_t i = 0; i < texts.size(); i++) {
    ASSERT_EQ(verdicts[i].rfind(texts[i].verdict, 0), 0u) << "line " << i + 1 << ": " << verdicts[i];
  }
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
  // If the module makes other_pair for this text, the development token is the foreign one;
  // otherwise other_pair is.
  const std::string other_key = hello == other_pair ? development : other_pair;

  // Copies hello with one character changed. at counts from 0 and the verdicts count from 1, so a
  // change at 19 is reported as character 20.
  auto with = [&](size_t at, char c) {
    std::string t = hello;
    t[at] = c;
    return t;
  };
  // Picks a digit that differs from the one there; putting 'A' over an 'A' would leave the token
  // valid.
  auto another_digit = [&](size_t at) { return with(at, hello[at] == 'A' ? 'B' : 'A'); };
  const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Position 47 holds the last of the 43 digits, whose two low bits are unused. Flipping 1 sets
  // one of these and leaves the 32 bytes alone, so only a strict check notices; flipping 32, the
  // digit's highest bit, changes the data itself.
  const int last_value = int(std::string(digits).find(hello[47]));
  const char* damaged = "(made with another key, or damaged)";
  // Position 10 is digit 5 of the Base64 part, bits 30 to 35, and position 40 is digit 35, bits
  // 210 to 215. The second 16-byte block begins at bit 128, so the two damage different blocks.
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
  // The tokens go in one run, so the output has to match the cases in number and order, with a
  // line for the empty token too.
  for (const auto& c : cases) args.push_back(c.token);
  run_result r = host(args);
  EXPECT_EQ(r.status, 1) << r.err;
  // A bad token is a result and not a fault of the run, so standard error stays empty.
  EXPECT_EQ(r.err, "");
  std::vector<std::string> verdicts = lines(r.out);
  ASSERT_EQ(verdicts.size(), sizeof cases / sizeof cases[0]) << r.out;
  for (size_t i = 0; i < verdicts.size(); i++) {
    const auto& c = cases[i];
    if (c.verdict == "valid") {
      EXPECT_EQ(verdicts[i], "valid") << c.name;
    } else {
      EXPECT_EQ(verdicts[i].rfind("invalid: ", 0), 0u) << c.name << ": " << verdicts[i];
      EXPECT_NE(verdicts[i].find(c.verdict), std::string::npos) << c.name << ": " << verdicts[i];
    }
  }

  run_result all_good = host({"verify", hello, cases[1].token});
  EXPECT_EQ(all_good.status, 0);
  EXPECT_EQ(all_good.out, "valid\nvalid\n");
}

TEST(Verify, OtherEncodingsNeedBytes) {
  // Latin-1 "\xe9t\xe9" is not UTF-8; UTF-8 that the 32-byte limit cuts
  // short still is.
  run_result tokens = host({"encode"}, "\xe9t\xe9\n0123456789abcdef0123456789abcde\xc3\xa9\n");
  // The second text is 31 ASCII bytes and a two-byte sequence, 33 bytes in all, so the last byte
  // that encode keeps is \xc3 alone.
  ASSERT_EQ(tokens.status, 0) << tokens.err;
  std::vector<std::string> t = lines(tokens.out);
  ASSERT_EQ(t.size(), 2u);
  // In the first text \xe9 would open a three-byte UTF-8 sequence, but "t" follows, which gives
  // the fault at byte 1.
  run_result strict = host({"verify", t[0], t[1]});
  EXPECT_EQ(strict.status, 1);
  EXPECT_EQ(lines(strict.out), (std::vector<std::string>{
                                   "invalid: decodes to bytes that are not UTF-8 at byte 1 "
                                   "(made with another key, or damaged)",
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
    // The tool adds the LF after the result. The message is cut to 200 bytes because one case
    // prints 20000.
    EXPECT_TRUE(r.out == c.out + "\n") << describe(c.args) << "\n" << r.out.substr(0, 200);
  }
}

}  // namespace
