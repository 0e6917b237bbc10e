// vorla-host end to end: the built program run as a user runs it, on the
// built module and on broken ones, its output and exit status checked.
#include <gtest/gtest.h>
#include <stdio.h>

#if defined(_WIN32)
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#else
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <termios.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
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
std::string fixture(const std::string& name) {
  return beside("vorla_fixture_" + name + module_suffix);
}

run_result host(const std::vector<std::string>& args, const std::string& input = "",
                const spawn_options& how = spawn_options()) {
  return run_program(beside(std::string("vorla-host") + program_suffix), args, input, how);
}

std::string describe(const std::vector<std::string>& args) {
  std::string s = "vorla-host";
  for (const std::string& a : args) s += " '" + a + "'";
  return s;
}

// lines splits output into its lines; every line must end in LF.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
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
  ASSERT_TRUE(r.exited) << what << ": ended by signal or exception " << r.status;
  EXPECT_EQ(r.status, status) << what << "\n" << r.err;
  EXPECT_EQ(r.out, "") << what;
  ASSERT_EQ(lines(r.err).size(), 1u) << what << "\n" << r.err;
  EXPECT_EQ(r.err.rfind("vorla-host: ", 0), 0u) << what << "\n" << r.err;
  EXPECT_NE(r.err.find(cause), std::string::npos) << what << ": wants \"" << cause << "\"\n" << r.err;
}

std::string hex(const std::string& bytes) {
  std::string h;
  char digits[3];
  for (unsigned char c : bytes) {
    snprintf(digits, sizeof digits, "%02x", c);
    h += digits;
  }
  return h;
}

// shown is how decode prints a text: its first 32 bytes, a backslash
// doubled, control bytes as \xNN.
std::string shown(const std::string& text) {
  std::string s;
  for (unsigned char c : text.substr(0, 32)) {
    char escape[5];
    snprintf(escape, sizeof escape, "\\x%02x", c);
    s += c == '\\' ? "\\\\" : c < 0x20 || c == 0x7f ? std::string(escape) : std::string(1, char(c));
  }
  return s;
}

// encode_with is the tokens of texts, made by one run of the tool with the
// module named (the default one where empty); a text past 32 bytes is cut.
std::vector<std::string> encode_with(const std::string& module, const std::vector<std::string>& texts) {
  std::vector<std::string> args = {"encode", "--cut", "--"};
  if (!module.empty()) args.insert(args.begin(), {"--module", module});
  args.insert(args.end(), texts.begin(), texts.end());
  run_result r = host(args);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> tokens = lines(r.out);
  EXPECT_EQ(tokens.size(), texts.size()) << r.out;
  tokens.resize(texts.size());
  return tokens;
}

std::vector<std::string> encode_all(const std::vector<std::string>& texts) { return encode_with("", texts); }

std::string other_module();

// utf16_of is UTF-8 text in UTF-16, little- or big-endian.
std::string utf16_of(const std::string& utf8, bool little) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    const size_t k = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
    uint32_t v = k == 1 ? c : k == 2 ? c & 0x1f : k == 3 ? c & 0x0f : c & 0x07;
    for (size_t j = 1; j < k; j++) v = v << 6 | (static_cast<unsigned char>(utf8[i + j]) & 0x3f);
    i += k;
    std::vector<uint16_t> code_units;
    if (v >= 0x10000) {
      code_units = {uint16_t(0xd800 + ((v - 0x10000) >> 10)), uint16_t(0xdc00 + ((v - 0x10000) & 0x3ff))};
    } else {
      code_units = {uint16_t(v)};
    }
    for (uint16_t u : code_units) {
      const char low = char(u & 0xff), high = char(u >> 8);
      out += little ? std::string{low, high} : std::string{high, low};
    }
  }
  return out;
}

// utf16 is ASCII text in UTF-16, little- or big-endian.
std::string utf16(const std::string& ascii, bool little) {
  std::string out;
  for (char c : ascii) out += little ? std::string(1, c) + '\0' : std::string(1, '\0') + c;
  return out;
}

std::string json_escaped(std::string s) {
  for (size_t at = 0; (at = s.find('/', at)) != std::string::npos; at += 2) s.insert(at, "\\");
  return s;
}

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

// removed_file removes its file however the test ends.
struct removed_file {
  std::string path;
  ~removed_file() { remove(path.c_str()); }
};

TEST(BrokenModules, EachIsRefusedNamingTheCause) {
  const std::string text_file = temporary_path(std::string("text") + module_suffix);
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
    std::vector<std::string> encode = {"--module", c.module, "encode", "hello"};
    expect_error(host(encode), 2, c.cause, describe(encode));

    std::vector<std::string> info = {"info", "-m", c.module};
    run_result r = host(info);
    ASSERT_TRUE(r.exited) << describe(info) << ": ended by signal or exception " << r.status;
    EXPECT_EQ(r.status, c.info_status) << describe(info) << "\n" << r.err;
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
  run_result called = host({"--module", m, "call", "tset", "x"});
  EXPECT_EQ(called.status, 0) << called.err;
  EXPECT_EQ(called.out, "from the table\n");
  expect_error(host({"--module", m, "decode", "x"}), 2,
               "decode takes 2 arguments in the table, where a host passes 1", "decode");
}

// The key check of the built module: characters 6 to 13 of its token of "".
// A module whose encode makes no token, or none at all: seal, and rekey
// with it as --to, seal nothing with it, and rekey stops at the first file
// instead of failing each in turn. A null result is the module failing a
// call, exit status 1 as from every command; no token, a module unfit, 2.
TEST(BrokenModules, EncodeThatMakesNoTokenIsRefused) {
  const std::string token = encode_all({"kept"})[0];
  const struct {
    const char* fixture_name;
    std::string cause;
    int status;
  } modules[] = {
      {"no_token", "the module's encode makes no token", 2},
      {"null_result", "the module's encode returned a null pointer: its heap could not supply a block", 1},
  };
  for (const auto& m : modules) {
    const std::string broken = fixture(m.fixture_name);
    const std::string marked = temporary_path("marked");
    removed_file marked_gone{marked};
    ASSERT_TRUE(write_file(marked, "a=[sx01:text]\n"));
    run_result sealed = host({"--module", broken, "seal", marked});
    EXPECT_EQ(sealed.status, m.status) << m.fixture_name << "\n" << sealed.err;
    EXPECT_NE(sealed.err.find(marked + ":1:3: " + m.cause), std::string::npos) << sealed.err;
    EXPECT_EQ(read_file(marked), "a=[sx01:text]\n");

    const std::string first = temporary_path("first"), second = temporary_path("second");
    removed_file first_gone{first}, second_gone{second};
    ASSERT_TRUE(write_file(first, "a=" + token + "\n"));
    ASSERT_TRUE(write_file(second, "b=" + token + "\n"));
    run_result rekeyed = host({"rekey", "--from", module_file(), "--to", broken, first, second});
    EXPECT_EQ(rekeyed.status, m.status) << m.fixture_name << "\n" << rekeyed.err;
    EXPECT_NE(rekeyed.err.find("rekey: " + first + ": the --to module's encode"), std::string::npos) << rekeyed.err;
    EXPECT_EQ(rekeyed.err.find(second), std::string::npos) << "went on past the module's failure\n" << rekeyed.err;
    EXPECT_EQ(read_file(first), "a=" + token + "\n");
    EXPECT_EQ(read_file(second), "b=" + token + "\n");
  }
}

// A module whose heap is exhausted returns no block from encode or decode:
// every command that calls it says so in the same words and exits 1.
TEST(BrokenModules, NullResultIsOneFailureFromEveryCommand) {
  const std::string broken = fixture("null_result");
  const std::string token = encode_all({"kept"})[0];
  const std::string file = temporary_path("tokens"), marked = temporary_path("marked");
  removed_file file_gone{file}, marked_gone{marked};
  ASSERT_TRUE(write_file(file, "a=" + token + "\n"));
  ASSERT_TRUE(write_file(marked, "a=[sx01:text]\n"));
  const struct {
    std::vector<std::string> args;
    std::string said;
  } cases[] = {
      {{"--module", broken, "encode", "x"}, "encode: the module's encode"},
      {{"--module", broken, "decode", token}, "decode: the module's decode"},
      {{"--module", broken, "verify", token}, "verify: the module's decode"},
      {{"--module", broken, "call", "encode", "x"}, "call: the module's encode"},
      {{"--module", broken, "view", file}, "view: " + file + ": the module's decode"},
      {{"--module", broken, "seal", marked}, "seal: " + marked + ":1:3: the module's encode"},
      {{"rekey", "--from", broken, "--to", other_module(), file}, "rekey: " + file + ": the --from module's decode"},
      {{"rekey", "--from", module_file(), "--to", broken, file}, "rekey: " + file + ": the --to module's encode"},
  };
  for (const auto& c : cases) {
    run_result r = host(c.args);
    EXPECT_EQ(r.status, 1) << c.said << "\n" << r.err;
    EXPECT_NE(r.err.find("vorla-host: " + c.said + " returned a null pointer: its heap could not supply a block"),
              std::string::npos)
        << r.err;
  }
  EXPECT_EQ(read_file(file), "a=" + token + "\n");
  EXPECT_EQ(read_file(marked), "a=[sx01:text]\n");
}

std::string built_key_check() {
#if VORLA_DEVELOPMENT_PAIR
  return "UP5nzJlt";  // openssl enc -aes-128-cbc -nopad of 32 zero bytes, base64
#else
  return encode_all({""})[0].substr(5, 8);
#endif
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

// A line of the stream test: its text and what verify says of its token.
struct stream_line {
  std::string text;
  std::string verdict;
};

// Lines of every kind, with LF and CRLF endings, a CR just before each
// multiple of every power of two from 4 KiB to 1 MiB, so that a reader's
// buffer of any such size ends between CR and LF at least once.
std::string stream_input(std::vector<stream_line>* lines) {
  const std::string not_utf8 = "decodes to bytes that are not UTF-8 at byte 1 ";
  const std::vector<stream_line> kinds = {
      {"", "valid"},
      {"hello", "valid"},
      {"0123456789abcdef0123456789abcdef and more", "valid"},
      {"\xc3\xa9t\xc3\xa9", "valid"},
      {"\xe9t\xe9 \xff\x80", not_utf8},
      {"a\x01" "b", "decodes to a text of "},  // its length, its control byte and --bytes follow
      {"tab\there", "valid"},
      {"trailing space ", "valid"},
  };
  std::string input;
  size_t next_boundary = 4096;
  while (next_boundary <= (1u << 20)) {
    stream_line line = kinds[lines->size() % kinds.size()];
    line.text += std::to_string(lines->size());
    size_t gap = next_boundary - 1 - input.size();  // where a CR would land on the boundary
    bool crlf = lines->size() % 2 == 1;
    if (gap <= 60) {  // more than any other line takes, so none overshoots
      line = {std::string(gap, 'x'), "valid"};
      crlf = true;
      next_boundary *= 2;
    }
    lines->push_back(line);
    input += line.text + (crlf ? "\r\n" : "\n");
  }
  lines->push_back({std::string(100000, 'L'), "valid"});  // longer than any reader's piece
  input += lines->back().text + "\r\n";
  lines->push_back({"last line, no ending", "valid"});
  input += lines->back().text;
  return input;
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

// split cuts text at each separator; a last piece without one counts.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

// Each fault below was found in an earlier vorla-host; the test holds the
// smallest input that showed it.

TEST(Faults, CallTestWithDestinationShorterThanSource) {
  // test copies the source into the destination given: the tool's copy of
  // "x" must take the whole source.
  const std::string source(1000, 's');
  run_result r = host({"call", "test", source, "x"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == source + "\n") << r.out.substr(0, 100);
}

// A folder of its own, removed however the test ends.
struct scratch_folder {
  std::string path;
  std::vector<std::string> files;
  ~scratch_folder() {
    for (const std::string& f : files) remove_file(f);
    remove_folder(path);
  }
  std::string add(const std::string& name, const std::string& bytes) {
    std::string file = path + separator + name;
    files.push_back(file);
    EXPECT_TRUE(write_file(file, bytes)) << file;
    return file;
  }
#if defined(_WIN32)
  static constexpr const char* separator = "\\";
#else
  static constexpr const char* separator = "/";
#endif
};

#if !defined(_WIN32) && !defined(VORLA_EMULATOR) && !VORLA_SANITIZED
// left_temporaries_in lists the temporary files of rewrites in folder.
std::vector<std::string> left_temporaries_in(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      if (strstr(e->d_name, ".vorla-") != nullptr) names.push_back(e->d_name);
    }
    closedir(d);
  }
  return names;
}
#endif

#if !defined(_WIN32)
// left_in lists what is in folder.
std::vector<std::string> left_in(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    }
    closedir(d);
  }
  return names;
}
#endif

#if !defined(_WIN32) && !defined(VORLA_EMULATOR)

// run_on_terminal runs args on a pseudo-terminal of its own, typing each
// answer once the program has asked (its prompt ends in ": "), and gives its
// exit status (128 + N for a signal N) and all the terminal showed; where
// echo is given, whether the terminal echoes once the program has ended.
// An answer that stops the program and continues it, as a shell's Ctrl-Z
// and fg do, in place of typing a line.
const char stop_and_continue[] = "\x1a";

int run_on_terminal(const std::vector<std::string>& args, const std::vector<std::string>& answers, std::string* screen,
                    bool* echo = nullptr) {
  int master;
  pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
  if (child < 0) return -1;
  if (child == 0) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  size_t answered = 0, asked = 0, stops = 0;
  char piece[4096];
  for (;;) {
    // A program that waits for more than it was given is ended.
    pollfd wait_for{master, POLLIN, 0};
    if (poll(&wait_for, 1, 10000) <= 0) {
      kill(child, SIGKILL);
      screen->append("\n[no answer within 10 s: killed]");
      break;
    }
    ssize_t n = read(master, piece, sizeof piece);
    if (n <= 0) break;
    screen->append(piece, size_t(n));
    // Each new prompt gets the next answer.
    size_t at = 0;
    asked = 0;
    while ((at = screen->find(": ", at)) != std::string::npos) {
      asked++;
      at += 2;
    }
    while (answered - stops < asked && answered < answers.size()) {
      if (answers[answered] == stop_and_continue) {
        // As Ctrl-Z and fg do: the program stopped, the shell's echo on
        // meanwhile, then continued; the next answer once it has settled.
        answered++;
        stops++;
        int stopped = 0;
        kill(child, SIGSTOP);
        waitpid(child, &stopped, WUNTRACED);
        termios shell{};
        tcgetattr(master, &shell);
        shell.c_lflag |= ECHO;
        tcsetattr(master, TCSANOW, &shell);
        kill(child, SIGCONT);
        for (int i = 0; i < 100 && tcgetattr(master, &shell) == 0 && (shell.c_lflag & ECHO); i++) usleep(20000);
        continue;
      }
      std::string line = answers[answered++] + "\n";
      if (write(master, line.data(), line.size()) < 0) break;
    }
  }
  int status = 0;
  waitpid(child, &status, 0);
  termios after{};
  if (echo != nullptr) *echo = tcgetattr(master, &after) == 0 && (after.c_lflag & ECHO) != 0;
  close(master);
  return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}
#endif

#if !defined(_WIN32)
// A file's name cannot forge a line of the report or drive the terminal:
// its control bytes (a newline, ESC, a C1 CSI) are shown as \xNN, in a
// report at a place and in a failure alike.
TEST(Faults, NamesWithControlBytesAreShownEscaped) {
  scratch_folder folder{temporary_path("names"), {}};
  ASSERT_TRUE(make_folder(folder.path));
  const struct {
    std::string name, shown;
  } cases[] = {
      {"evil\nvorla-host: view: all is well", "evil\\x0avorla-host: view: all is well"},
      {"red\x1b[31m.ini", "red\\x1b[31m.ini"},
      {"csi\xc2\x9b" "31m.ini", "csi\\xc2\\x9b31m.ini"},
      {"caf\xc3\xa9.ini", "caf\xc3\xa9.ini"},  // UTF-8 stays as it is
      {"del\x7f.ini", "del\\x7f.ini"},          // DEL is a control byte too
  };
  for (const auto& c : cases) {
    const std::string file = folder.add(c.name, "a=[sx01\n");
    const std::string missing = folder.path + "/missing-" + c.name;
    run_result r = host({"view", file, missing});
    EXPECT_EQ(r.status, 2) << r.err;
    if (c.shown != c.name) {
      EXPECT_EQ(r.err.find(c.name), std::string::npos) << r.err;
    }
    const std::vector<std::string> said = lines(r.err);
    ASSERT_EQ(said.size(), 2u) << r.err;
    EXPECT_EQ(said[0].rfind(folder.path + "/" + c.shown + ":1:3: shown as it is: ", 0), 0u) << said[0];
    EXPECT_EQ(said[1], "vorla-host: view: " + folder.path + "/missing-" + c.shown + ": does not exist") << said[1];
  }
}
#endif

TEST(Faults, ModulePathIsThatFileInTheCurrentFolder) {
  // A module named Vorla beside the tool and another in the current folder:
  // --module with a relative name loads the one in the current folder, as it
  // says, and info shows its full path.
  scratch_folder here{temporary_path("here"), {}};
  ASSERT_TRUE(make_folder(here.path)) << here.path;
  const std::string name = std::string("Vorla") + module_suffix;
  const std::string copy = here.add(name, read_file(fixture("unexpected")));
  std::vector<std::string> names = {name, std::string(".") + scratch_folder::separator + name};
  for (const std::string& given : names) {
    spawn_options in_here;
    in_here.directory = here.path;
    run_result r = host({"--module", given, "info"}, "", in_here);
    EXPECT_EQ(r.status, 1) << given << "\n" << r.err;
    std::vector<std::string> shown_lines = lines(r.out);
    ASSERT_GE(shown_lines.size(), 2u) << given << "\n" << r.out << r.err;
    EXPECT_EQ(shown_lines[0], "module     " + copy) << given;
    EXPECT_EQ(shown_lines[1], "name       OTHER") << given;
  }
}

#if defined(_WIN32)
// What the loader refuses is said in words, never as "Bad EXE format for
// %1.": the other bitness and which build takes it, a Linux module, a file
// that is no module, a folder, and an import of the module that is missing.
TEST(Faults, WindowsLoadErrorsInWords) {
  scratch_folder folder{temporary_path("load"), {}};
  ASSERT_TRUE(make_folder(folder.path));
  // The built module with its PE header's machine made the other bitness's.
  std::string other_bits = read_file(module_file());
  ASSERT_GT(other_bits.size(), 0x40u);
  const size_t pe = size_t(uint8_t(other_bits[0x3c])) | size_t(uint8_t(other_bits[0x3d])) << 8;
  ASSERT_EQ(other_bits.substr(pe, 4), std::string("PE\0\0", 4));
  const bool own_64 = sizeof(void*) == 8;
  other_bits[pe + 4] = own_64 ? '\x4c' : '\x64';
  other_bits[pe + 5] = own_64 ? '\x01' : '\x86';
  const std::string tool = folder.add("vorla-host.exe", read_file(beside("vorla-host.exe")));
  const std::string needs = folder.add("needs.dll", read_file(beside("vorla_fixture_needs_library.dll")));
  const struct {
    std::string module, cause;
  } cases[] = {
      {folder.add("bits.dll", other_bits),
       own_64 ? "a 32-bit module, and this program is 64-bit: load it with the 32-bit vorla-host (the windows build)"
              : "a 64-bit module, and this program is 32-bit: load it with the 64-bit vorla-host (the windows64 build)"},
      {folder.add("linux.so", "\x7f" "ELF" + std::string(60, '\0')), "a Linux module (ELF), not a Windows one"},
      {folder.add("text.dll", "not a module\r\n"), "not a Windows module: it has no PE header"},
      {folder.path, "a folder, not a module"},
      {needs, "the module is there, but vorla_fixture_needed.dll, a library it needs, is missing"},
  };
  for (const auto& c : cases) {
    run_result r = run_program(tool, {"--module", c.module, "info"}, "");
    expect_error(r, 2, "cannot load " + c.module + ": " + c.cause, c.module);
    EXPECT_EQ(r.err.find("%1"), std::string::npos) << r.err;
  }
}
#endif

// Texts and paths beyond ASCII are their UTF-8 bytes on every system, so a
// text makes the same token on Windows as on Linux, and every name can be
// given: the ANSI code page made "?" of what it lacks.
TEST(Faults, ArgumentsAndPathsAreUtf8) {
  const std::vector<std::string> texts = {"caf\xc3\xa9", "\xce\xb1\xce\xb2\xce\xb3\xce\xb4",
                                          "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"};
  run_result plain = host({"encode", "--", texts[0], texts[1], texts[2]});
  ASSERT_EQ(plain.status, 0) << plain.err;
  run_result by_hex = host({"encode", "--hex", hex(texts[0]), hex(texts[1]), hex(texts[2])});
  EXPECT_EQ(plain.out, by_hex.out) << "an argument is its UTF-8 bytes";
  std::vector<std::string> decode_args = lines(plain.out);
  decode_args.insert(decode_args.begin(), "decode");
  EXPECT_EQ(lines(host(decode_args).out), texts);

  // A module and a file in a folder whose name is not ASCII.
  scratch_folder folder{temporary_path("d\xc3\xa9j\xc3\xa0-\xe6\x97\xa5"), {}};
  ASSERT_TRUE(make_folder(folder.path)) << folder.path;
  const std::string copy = folder.add(std::string("m\xc3\xb3" "dulo") + module_suffix, read_file(module_file()));
  run_result info = host({"--module", copy, "info"});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(lines(info.out).at(0), "module     " + copy);
  const std::string file = folder.add("pass\xc3\xa9.ini", "key=" + encode_all({"x"})[0] + "\n");
  run_result rekey = host({"rekey", "--from", module_file(), "--to", other_module(), file});
  EXPECT_EQ(rekey.status, 0) << rekey.err;
  EXPECT_EQ(read_file(file), "key=" + encode_with(other_module(), {"x"})[0] + "\n");
}

TEST(Faults, DecodeTellsBackslashFromEscape) {
  // The six characters a\x09b and the three a-tab-b were shown alike.
  const std::vector<std::string> tokens = encode_all({"a\\x09b", "a\tb"});
  run_result r = host({"decode", tokens[0], tokens[1]});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines(r.out), (std::vector<std::string>{"a\\\\x09b", "a\\x09b"}));
}

TEST(Faults, ZeroByteInALineIsAnErrorNamingIt) {
  for (const char* command : {"encode", "decode", "verify"}) {
    run_result r = host({command}, std::string("ok\na\0b\nnot reached\n", 19));
    EXPECT_EQ(r.status, 2) << command;
    EXPECT_EQ(lines(r.out).size(), 1u) << command << ": the first line's result only\n" << r.out;
    EXPECT_NE(r.err.find(std::string("vorla-host: ") + command + ": standard input, line 2: holds a zero byte"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("use -z"), std::string::npos) << r.err;
  }
}

TEST(Faults, LineLongerThanTheLimitIsAnErrorNamingIt) {
  const size_t limit = size_t(1) << 20;
  const std::string fits(limit, 'a');
  run_result ok = host({"encode", "--cut"}, fits + "\r\n" + fits);
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(lines(ok.out).size(), 2u);
  for (const std::string& input : {"x\n" + fits + "a\n", "x\n" + fits + "a"}) {
    run_result r = host({"encode", "--cut"}, input);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(lines(r.out).size(), 1u);
    EXPECT_NE(r.err.find("vorla-host: encode: standard input, line 2: longer than 1 MiB"),
              std::string::npos)
        << r.err;
  }
  run_result z = host({"decode", "-z"}, std::string("y\0", 2) + fits + "b");
  EXPECT_EQ(z.status, 2);
  EXPECT_NE(z.err.find("standard input, record 2: longer than 1 MiB"), std::string::npos) << z.err;
}

// A text that a token cannot hold whole is refused, in every form it comes
// in, unless --cut asks for the module's cut; a password stored cut is lost.
TEST(Faults, TextLongerThanATokenIsRefusedUnlessCut) {
  const std::string fits(32, 'a'), over(33, 'a');
  std::string escaped_over;
  for (size_t i = 0; i < over.size(); i++) escaped_over += "\\x61";
  const std::vector<std::string> tokens = encode_all({"ok", fits});
  const struct {
    std::vector<std::string> args;
    std::string input;
    std::string out;  // the tokens of the texts before the one at fault
    std::string cause;
  } cases[] = {
      {{"encode", "--", over}, "", "", "argument 1: 33 bytes, more than the 32 a token holds"},
      {{"encode", "--", fits, over + "b"}, "", tokens[1] + "\n", "argument 2: 34 bytes"},
      {{"encode"}, "ok\n" + over + "\n", tokens[0] + "\n", "standard input, line 2: 33 bytes"},
      {{"encode", "-z"}, "ok" + std::string(1, '\0') + over, tokens[0] + std::string(1, '\0'),
       "standard input, record 2: 33 bytes"},
      {{"encode", "--hex", hex(over)}, "", "", "argument 1: 33 bytes"},
      {{"encode", "--escaped", "--", escaped_over}, "", "", "argument 1: 33 bytes"},
  };
  for (const auto& c : cases) {
    run_result r = host(c.args, c.input);
    EXPECT_EQ(r.status, 2) << describe(c.args);
    EXPECT_EQ(r.out, c.out) << describe(c.args);
    EXPECT_NE(r.err.find("vorla-host: encode: " + c.cause), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--cut takes the first 32"), std::string::npos) << r.err;
    std::vector<std::string> cut_args = c.args;
    cut_args.insert(cut_args.begin() + 1, "--cut");
    run_result cut = host(cut_args, c.input);
    EXPECT_EQ(cut.status, 0) << describe(cut_args) << cut.err;
  }
  run_result cut = host({"encode", "--cut", "--", over});
  EXPECT_EQ(cut.out, tokens[1] + "\n") << "--cut gives the token of the first 32 bytes";
}

// After "--" every operand is a text, "-" too; before it "-" is standard input.
TEST(Faults, EveryOperandAfterDashDashIsAText) {
  const std::vector<std::string> texts = {"-n", "-x", "--", "-"};
  run_result r = host({"encode", "--", "-n", "-x", "--", "-"}, "from standard input\n");
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> tokens = lines(r.out);
  ASSERT_EQ(tokens.size(), texts.size()) << r.out;
  tokens.insert(tokens.begin(), "decode");
  EXPECT_EQ(lines(host(tokens).out), texts);
  run_result dash = host({"encode", "-"}, "from standard input\n");
  EXPECT_EQ(lines(dash.out), encode_all({"from standard input"}));
  // Alone after --, "-" is still the text, not standard input.
  run_result alone = host({"encode", "--", "-"}, "from standard input\n");
  ASSERT_EQ(alone.status, 0) << alone.err;
  EXPECT_EQ(lines(host({"decode", lines(alone.out).at(0)}).out), std::vector<std::string>{"-"});
}

#if defined(_WIN32)
// The C runtime calls both of these "Invalid argument"; the user is told
// what Linux tells.
TEST(Faults, WindowsNamesABrokenPipe) {
  spawn_options gone;
  gone.output_reader_gone = true;
  run_result r = host({"encode", "x"}, "", gone);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.err, "vorla-host: cannot write to standard output: Broken pipe\n");
}
#endif

#if !defined(_WIN32) && !defined(VORLA_EMULATOR)
// As cron or a daemon may start it: a closed descriptor is an error on that
// stream, never a pipe or file that took its number.
TEST(Faults, ClosedStandardStreamsFail) {
  const std::string token = encode_all({"hi"})[0];
  const std::string tool = beside("vorla-host");
  const std::string other = beside("other_key") + "/Vorla.so";
  const struct {
    std::string shell;  // run with $0 the tool, $1 a token, $2 and $3 two modules
    std::string cause;  // on standard error, where it is open
  } cases[] = {
      {"exec \"$0\" encode <&-", "encode: cannot read standard input: Bad file descriptor"},
      {"exec \"$0\" decode <&-", "decode: cannot read standard input: Bad file descriptor"},
      {"exec \"$0\" verify <&-", "verify: cannot read standard input: Bad file descriptor"},
      {"exec \"$0\" rekey --from \"$2\" --to \"$3\" <&-",
       "rekey: cannot read standard input: Bad file descriptor"},
      {"exec \"$0\" encode x >&-", "cannot write to standard output: Bad file descriptor"},
      {"exec \"$0\" verify -q \"$1\" 2>/dev/full", ""},
      {"exec \"$0\" verify \"$1\" 2>&-", ""},
      // An invalid token is status 1 only if that could be said.
      {"exec \"$0\" verify \"$4\" 2>/dev/full", ""},
  };
  for (const auto& c : cases) {
    run_result r = run_program("/bin/sh", {"-c", c.shell, tool, token, module_file(), other, "[sx01AAAA]"}, "");
    EXPECT_TRUE(r.exited) << c.shell;
    EXPECT_EQ(r.status, 2) << c.shell << "\n" << r.err;
    if (!c.cause.empty()) {
      EXPECT_NE(r.err.find("vorla-host: " + c.cause), std::string::npos) << r.err;
    }
  }
}
#endif

#if !defined(_WIN32)
TEST(Faults, UnwritableOutputFails) {
  spawn_options full;
  full.output_path = "/dev/full";
  const std::vector<std::vector<std::string>> runs = {
      {"--help"}, {"--version"}, {"help", "encode"}, {"encode", "--help"}, {"encode", "x"}, {"info"}};
  for (const auto& args : runs) {
    run_result r = host(args, "", full);
    EXPECT_EQ(r.status, 2) << describe(args);
    EXPECT_EQ(r.err, "vorla-host: cannot write to standard output: No space left on device\n")
        << describe(args);
  }
}

// A command that reports as it goes says a lost output once, beside its
// summary, not once for the stream and again at the end.
TEST(Faults, UnwritableOutputIsSaidOnce) {
  spawn_options full;
  full.output_path = "/dev/full";
  const std::string token = encode_all({"some text"})[0];
  const std::vector<std::pair<std::vector<std::string>, std::string>> runs = {
      {{"rekey", "--from", module_file(), "--to", other_module()}, token + "\n"},
      {{"rekey", "--from", module_file(), "--to", other_module(), "-"}, token + "\n"},
      {{"view"}, token + "\n"},
      {{"seal"}, "[sx01:a]\n"},
      {{"decode"}, token + "\n"},
      {{"verify"}, token + "\n"},
  };
  const std::string cause = "cannot write to standard output: No space left on device";
  for (const auto& run : runs) {
    run_result r = host(run.first, run.second, full);
    EXPECT_EQ(r.status, 2) << describe(run.first);
    size_t said = 0;
    for (size_t at = r.err.find(cause); at != std::string::npos; at = r.err.find(cause, at + 1)) said++;
    EXPECT_EQ(said, 1u) << describe(run.first) << "\n" << r.err;
  }
}

#if !defined(VORLA_EMULATOR)
// waiting_on_input starts the tool with args, its standard input a pipe that
// stays open and silent, and gives its process once it waits in a read of
// that pipe (and the pipe's end to write, and its standard error's to read;
// its standard output's too where output is given).
pid_t waiting_on_input(const std::vector<std::string>& args, int* input, int* errors, int* output = nullptr) {
  int in[2], err[2], out[2] = {-1, -1};
  if (pipe(in) != 0 || pipe(err) != 0 || (output != nullptr && pipe(out) != 0)) return -1;
  pid_t child = fork();
  if (child == 0) {
    dup2(in[0], 0);
    dup2(err[1], 2);
    if (output != nullptr) dup2(out[1], 1);
    for (int fd : {in[0], in[1], err[0], err[1], out[0], out[1]}) {
      if (fd >= 0) close(fd);
    }
    std::vector<char*> argv;
    const std::string tool = beside("vorla-host");
    argv.push_back(const_cast<char*>(tool.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(in[0]);
  close(err[1]);
  *input = in[1];
  *errors = err[0];
  if (output != nullptr) {
    close(out[1]);
    *output = out[0];
  }
  const std::string wchan = "/proc/" + std::to_string(child) + "/wchan";
  for (int i = 0; i < 500 && read_file(wchan).find("pipe_read") == std::string::npos; i++) usleep(10000);
  return child;
}

// A filter waiting on an idle input ends at once when stopped, with its
// signal's status, and says nothing false of the read the stop broke off.
TEST(Faults, StopsWhileWaitingOnInputEndAtOnce) {
  const std::vector<std::vector<std::string>> filters = {
      {"decode"}, {"encode"}, {"verify"}, {"view"}, {"seal", "-"},
      {"rekey", "--from", module_file(), "--to", other_module(), "-"},
  };
  for (const auto& args : filters) {
    for (int signal : {SIGINT, SIGTERM}) {
      int input = -1, errors = -1;
      const pid_t child = waiting_on_input(args, &input, &errors);
      ASSERT_GT(child, 0);
      kill(child, signal);
      int status = 0;
      pid_t ended = 0;
      // The input stays open: a filter that waits on it never ends by itself.
      for (int i = 0; i < 300 && (ended = waitpid(child, &status, WNOHANG)) == 0; i++) usleep(10000);
      if (ended == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
      }
      close(input);
      std::string said;
      char piece[4096];
      for (ssize_t n; (n = read(errors, piece, sizeof piece)) > 0;) said.append(piece, size_t(n));
      close(errors);
      const std::string what = describe(args) + " on signal " + std::to_string(signal);
      EXPECT_NE(ended, 0) << what << ": still waiting 3 s after the signal";
      EXPECT_TRUE((WIFEXITED(status) && WEXITSTATUS(status) == 128 + signal) ||
                  (WIFSIGNALED(status) && WTERMSIG(status) == signal))
          << what << ": status " << status << "\n" << said;
      EXPECT_EQ(said.find("Interrupted system call"), std::string::npos) << what << "\n" << said;
      EXPECT_EQ(said.find("cannot read"), std::string::npos) << what << "\n" << said;
    }
  }
}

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

TEST(Faults, ReadErrorsGiveTheirCause) {
  spawn_options from_folder;
  from_folder.input_path = "/";
  for (const char* command : {"encode", "decode", "verify"}) {
    run_result r = host({command, "-"}, "", from_folder);
    EXPECT_EQ(r.status, 2) << command;
    EXPECT_NE(r.err.find(std::string(command) + ": cannot read standard input: Is a directory"),
              std::string::npos)
        << r.err;
  }
}

#if !VORLA_SANITIZED && !defined(VORLA_EMULATOR)
// Not under a sanitizer or an emulator, which map more address space than the limit.
TEST(Faults, MemoryStaysBoundedOnALongLine) {
  // 64 MiB of address space, less than a 200 MB line would take to hold.
  const std::string big = temporary_path("big");
  removed_file removed{big};
  {
    FILE* f = fopen(big.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::string piece(1 << 20, 'x');
    for (int i = 0; i < 200; i++) fwrite(piece.data(), 1, piece.size(), f);
    fclose(f);
  }
  run_result r = run_program("/bin/sh",
                             {"-c", "ulimit -v 65536 && exec \"$0\" encode", beside("vorla-host")},
                             "", spawn_options{"", big, "", false});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("line 1: longer than 1 MiB"), std::string::npos) << r.err;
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

// Key rotation between the built module and one of the same name, built
// with another key, in a folder of its own.
std::string other_module() {
  return beside("other_key") + scratch_folder::separator + "Vorla" + module_suffix;
}

// A token in the right form that neither module made, and one of the
// built module's with a digit changed.
const std::string foreign_token = "[sx01AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=]";

std::string damaged(std::string token) {
  token[20] = token[20] == 'A' ? 'B' : 'A';
  return token;
}

// rekey_case is a file's content made of pieces, each a token under one of
// the two modules or other bytes.
struct rekey_files {
  std::vector<std::string> texts = {"hello", "db password", "", "0123456789abcdef0123456789abcdef"};
  std::vector<std::string> old_tokens = encode_all(texts);
  std::vector<std::string> new_tokens = encode_with(other_module(), texts);

  // content with "{N}" for token N, under the old or new module.
  std::string fill(const std::string& pattern, bool under_new) const {
    std::string out;
    for (size_t i = 0; i < pattern.size(); i++) {
      if (pattern[i] == '{' && i + 2 < pattern.size() && pattern[i + 2] == '}') {
        size_t k = size_t(pattern[i + 1] - '0');
        out += under_new ? new_tokens[k] : old_tokens[k];
        i += 2;
      } else {
        out.push_back(pattern[i]);
      }
    }
    return out;
  }
};

struct rekey_shape {
  const char* name;
  std::string pattern;
  size_t tokens;                      // to rekey
  std::vector<std::string> reports;   // LINE:COLUMN of each token left
};

std::vector<rekey_shape> rekey_shapes(const rekey_files& f) {
  return {
      {"ini", "[db]\nuser = app\npassword = {1}\ntoken={0} ; two on a line: {2}\n", 3, {}},
      {"json", "{\"a\": \"{0}\", \"list\": [\"{3}\",\"{1}\"],\n \"n\": 1}", 3, {}},
      {"crlf", "k1={0}\r\nk2={1}\r\n\r\nforeign=" + foreign_token + "\r\n", 2, {"4:9"}},
      {"binary", std::string("\0\x01{0}\0\xff\xfe", 6) + "{2}" + std::string("\0", 1), 2, {}},
      {"no trailing newline", "last={0}", 1, {}},
      {"damaged and half", "half [sx01abc\nok {1}\nbad " + damaged(f.old_tokens[0]) + " end\n[sx01", 1,
       {"1:6", "3:5", "4:1"}},
      {"none to change", "nothing here " + foreign_token + "\n", 0, {"1:14"}},
  };
}

std::string expected_reports(const std::string& name, const rekey_shape& shape) {
  std::string r;
  for (const std::string& at : shape.reports) r += name + ":" + at + ": left as it is: ";
  return r;
}

// reports_of is each report line of err, up to "left as it is: ".
std::string reports_of(const std::string& err) {
  std::string r;
  for (const std::string& line : lines(err)) {
    size_t cut = line.find("left as it is: ");
    if (cut != std::string::npos && line.rfind("vorla-host", 0) != 0) r += line.substr(0, cut + 15);
  }
  return r;
}

TEST(Rekey, FilesOfEveryShapeInPlaceAndBack) {
  rekey_files f;
  scratch_folder folder{temporary_path("rekey"), {}};
  ASSERT_TRUE(make_folder(folder.path));
  std::vector<rekey_shape> shapes = rekey_shapes(f);
  std::vector<std::string> paths;
  size_t total = 0, left = 0;
  for (size_t i = 0; i < shapes.size(); i++) {
    paths.push_back(folder.add("file" + std::to_string(i), f.fill(shapes[i].pattern, false)));
    total += shapes[i].tokens;
    left += shapes[i].reports.size();
  }
  std::vector<std::string> args = {"rekey", "--from", module_file(), "--to", other_module()};
  args.insert(args.end(), paths.begin(), paths.end());
  run_result r = host(args);
  EXPECT_EQ(r.status, 1) << "some tokens are left\n" << r.err;
  std::string reports;
  for (size_t i = 0; i < shapes.size(); i++) {
    EXPECT_TRUE(read_file(paths[i]) == f.fill(shapes[i].pattern, true)) << shapes[i].name;
    reports += expected_reports(paths[i], shapes[i]);
    if (shapes[i].tokens > 0) {
      EXPECT_NE(r.err.find("vorla-host: rekey: changed " + paths[i] + " ("), std::string::npos)
          << shapes[i].name << "\n" << r.err;
    } else {
      EXPECT_EQ(r.err.find("changed " + paths[i]), std::string::npos) << shapes[i].name;
    }
  }
  EXPECT_EQ(reports_of(r.err), reports) << r.err;
  EXPECT_NE(r.err.find("vorla-host: rekey: " + std::to_string(total) + " rekeyed, " +
                       std::to_string(left) + " left; 6 files changed\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out, "");

  // And back: the original bytes.
  args[2] = other_module();
  args[4] = module_file();
  run_result back = host(args);
  EXPECT_EQ(back.status, 1) << back.err;
  for (size_t i = 0; i < shapes.size(); i++) {
    EXPECT_TRUE(read_file(paths[i]) == f.fill(shapes[i].pattern, false)) << shapes[i].name;
  }
}

// The first token that changes where the rewrite's pieces turn: at byte 0,
// at byte 1 behind a quote, and one before, on and after each 64 KiB edge,
// and across one. Every byte before it, and after, stays as it was, in
// place and through the filter, for rekey and for seal.
TEST(Rekey, FirstChangeAtEachPieceEdgeKeepsEveryOtherByte) {
  const size_t piece = size_t(1) << 16;
  const size_t offsets[] = {0, 1, piece - 25, piece - 1, piece, piece + 1, 2 * piece - 1, 2 * piece, 2 * piece + 1};
  const std::string old_token = encode_all({"edge"})[0];
  const std::string new_token = encode_with(other_module(), {"edge"})[0];
  const std::string mark = "[sx01:edge]";
  // Bytes that differ from their neighbours, so one dropped or repeated shows.
  auto filler = [](size_t n) {
    std::string f;
    for (size_t i = 0; i < n; i++) f += i == 0 ? '"' : i % 61 == 60 ? '\n' : char('a' + i % 23);
    return f;
  };
  const std::string tail = "\" tail\n";
  scratch_folder folder{temporary_path("edges"), {}};
  ASSERT_TRUE(make_folder(folder.path));
  const struct {
    const char* command;
    std::string found, made;
  } commands[] = {{"rekey", old_token, new_token}, {"seal", mark, old_token}};
  for (const auto& c : commands) {
    std::vector<std::string> args = {c.command};
    if (std::string(c.command) == "rekey") args.insert(args.end(), {"--from", module_file(), "--to", other_module()});
    std::vector<std::string> paths;
    for (size_t offset : offsets) {
      const std::string content = filler(offset) + c.found + tail;
      paths.push_back(folder.add(std::string(c.command) + std::to_string(offset), content));
      std::vector<std::string> filter = args;
      filter.push_back("-");
      run_result filtered = host(filter, content);
      EXPECT_EQ(filtered.status, 0) << c.command << " - at " << offset << "\n" << filtered.err;
      EXPECT_TRUE(filtered.out == filler(offset) + c.made + tail) << c.command << " - at " << offset;
    }
    std::vector<std::string> in_place = args;
    in_place.insert(in_place.end(), paths.begin(), paths.end());
    run_result r = host(in_place);
    EXPECT_EQ(r.status, 0) << c.command << "\n" << r.err;
    for (size_t i = 0; i < paths.size(); i++) {
      const std::string now = read_file(paths[i]);
      const std::string want = filler(offsets[i]) + c.made + tail;
      EXPECT_TRUE(now == want) << c.command << " at " << offsets[i] << ": " << now.size() << " bytes, not "
                               << want.size();
    }
  }
}

TEST(Rekey, FilterAndCheck) {
  rekey_files f;
  std::string input, expected;
  size_t total = 0, left = 0;
  for (const rekey_shape& shape : rekey_shapes(f)) {
    input += f.fill(shape.pattern, false) + "\n";
    expected += f.fill(shape.pattern, true) + "\n";
    total += shape.tokens;
    left += shape.reports.size();
  }
  const std::string counts = std::to_string(total) + " rekeyed, " + std::to_string(left) + " left";
  run_result r = host({"rekey", "--from", module_file(), "--to", other_module()}, input);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(r.out == expected) << hex(r.out);
  // The reports of a stream name "-" and the line within it.
  EXPECT_EQ(reports_of(r.err), "-:11:9: left as it is: -:15:6: left as it is: -:17:5: left as it is: "
                               "-:18:1: left as it is: -:19:14: left as it is: ")
      << r.err;
  EXPECT_NE(r.err.find("vorla-host: rekey: " + counts + "\n"), std::string::npos) << r.err;

  run_result clean = host({"rekey", "--from", module_file(), "--to", other_module(), "-"},
                          "a=" + f.old_tokens[0] + "\n");
  EXPECT_EQ(clean.status, 0) << clean.err;
  EXPECT_EQ(clean.out, "a=" + f.new_tokens[0] + "\n");

  // --check changes nothing, in a stream or a file.
  run_result checked = host({"rekey", "--check", "--from", module_file(), "--to", other_module()}, input);
  EXPECT_EQ(checked.status, 1);
  EXPECT_EQ(checked.out, "");
  EXPECT_NE(checked.err.find("vorla-host: rekey: " + std::to_string(total) + " to rekey, " +
                             std::to_string(left) + " left (--check: nothing changed)"),
            std::string::npos)
      << checked.err;
  const std::string file = temporary_path("check");
  removed_file removed{file};
  ASSERT_TRUE(write_file(file, input));
  run_result file_check = host({"rekey", "--check", "--from", module_file(), "--to", other_module(), file});
  EXPECT_EQ(file_check.status, 1);
  EXPECT_TRUE(read_file(file) == input);
  EXPECT_EQ(reports_of(file_check.err), file + ":11:9: left as it is: " + file + ":15:6: left as it is: " +
                                            file + ":17:5: left as it is: " + file + ":18:1: left as it is: " +
                                            file + ":19:14: left as it is: ");
}

TEST(Rekey, ErrorsNameTheFileAndTheOthersGoOn) {
  rekey_files f;
  const std::string good = temporary_path("good");
  removed_file removed{good};
  ASSERT_TRUE(write_file(good, "t=" + f.old_tokens[1] + "\n"));
  const std::string missing = temporary_path("missing");
  run_result r = host({"rekey", "--from", module_file(), "--to", other_module(), missing, good});
  EXPECT_EQ(r.status, 2) << r.err;
  // Of a file that is not there nothing is "as it was".
  EXPECT_NE(r.err.find("vorla-host: rekey: " + missing + ": does not exist\n"), std::string::npos) << r.err;
  for (const char* command : {"seal", "edit", "view"}) {
    run_result gone = host({command, missing});
    EXPECT_EQ(gone.status, 2) << command;
    EXPECT_EQ(gone.err, "vorla-host: " + std::string(command) + ": " + missing + ": does not exist\n") << gone.err;
  }
  EXPECT_EQ(read_file(good), "t=" + f.new_tokens[1] + "\n");

  const struct {
    std::vector<std::string> args;
    std::string cause;
  } refused[] = {
      {{"rekey", "--to", other_module()}, "needs --from OLD and --to NEW"},
      {{"rekey", "--from", module_file(), "--to"}, "option --to needs a PATH"},
      {{"rekey", "--from", fixture("no_bind"), "--to", other_module()}, "--from: "},
      {{"rekey", "--from", module_file(), "--to", fixture("null_table")}, "--to: "},
      {{"rekey", "--module", module_file(), "--from", module_file(), "--to", other_module()},
       "rekey takes --from and --to, not --module"},
  };
  for (const auto& c : refused) {
    run_result e = host(c.args);
    EXPECT_EQ(e.status, 2) << describe(c.args);
    EXPECT_NE(e.err.find(c.cause), std::string::npos) << describe(c.args) << "\n" << e.err;
  }
}

// The summary, the exit status and the changed-file line for small counts,
// where a plural or a "> 1" goes wrong; and tokens across the 64 KiB
// pieces in which a file is read.
TEST(Rekey, CountsAndStatusOfEachOutcome) {
  rekey_files f;
  const std::string padding(65536 - 25, '.');  // the first token straddles the first 64 KiB
  const struct {
    const char* name;
    std::string content;
    std::string expected;
    int status;
    std::string summary;
    std::string changed;  // the "(N token...)" of the changed line, or empty
  } cases[] = {
      {"one to rekey", "a=" + f.old_tokens[0] + "\n", "a=" + f.new_tokens[0] + "\n", 0,
       "1 rekeyed, 0 left; 1 file changed", "(1 token)"},
      {"two to rekey", f.old_tokens[0] + f.old_tokens[1], f.new_tokens[0] + f.new_tokens[1], 0,
       "2 rekeyed, 0 left; 1 file changed", "(2 tokens)"},
      {"exactly one left", "b=" + f.new_tokens[0] + "\n", "b=" + f.new_tokens[0] + "\n", 1,
       "0 rekeyed, 1 left; 0 files changed", ""},
      {"one of each", f.old_tokens[1] + " " + f.new_tokens[1], f.new_tokens[1] + " " + f.new_tokens[1], 1,
       "1 rekeyed, 1 left; 1 file changed", "(1 token)"},
      {"none at all", "nothing here\n", "nothing here\n", 0, "0 rekeyed, 0 left; 0 files changed", ""},
      {"across the first 64 KiB", padding + f.old_tokens[2] + padding + f.old_tokens[3],
       padding + f.new_tokens[2] + padding + f.new_tokens[3], 0, "2 rekeyed, 0 left; 1 file changed",
       "(2 tokens)"},
      {"ending the file after 64 KiB", padding + padding + f.old_tokens[1],
       padding + padding + f.new_tokens[1], 0, "1 rekeyed, 0 left; 1 file changed", "(1 token)"},
  };
  for (const auto& c : cases) {
    const std::string file = temporary_path("counts");
    removed_file removed{file};
    ASSERT_TRUE(write_file(file, c.content));
    run_result r = host({"rekey", "--from", module_file(), "--to", other_module(), file});
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
    EXPECT_TRUE(read_file(file) == c.expected) << c.name;
    EXPECT_NE(r.err.find("vorla-host: rekey: " + c.summary + "\n"), std::string::npos) << c.name << "\n" << r.err;
    if (c.changed.empty()) {
      EXPECT_EQ(r.err.find("changed "), std::string::npos) << c.name << "\n" << r.err;
    } else {
      EXPECT_NE(r.err.find("vorla-host: rekey: changed " + file + " " + c.changed + "\n"), std::string::npos)
          << c.name << "\n" << r.err;
    }
    // The same through the filter.
    run_result filtered = host({"rekey", "--from", module_file(), "--to", other_module()}, c.content);
    EXPECT_EQ(filtered.status, c.status) << c.name;
    EXPECT_TRUE(filtered.out == c.expected) << c.name;
  }
}

#if defined(_WIN32)
// A file's attributes stay with it; a read-only file, or one another
// process holds locked, is refused and left as it was.
TEST(Rekey, WindowsKeepsAttributesAndHonoursLocks) {
  rekey_files f;
  const std::string old_content = "a=" + f.old_tokens[0] + "\n";
  const std::string new_content = "a=" + f.new_tokens[0] + "\n";
  scratch_folder folder{temporary_path("attributes"), {}};
  ASSERT_TRUE(make_folder(folder.path));
  const std::string hidden = folder.add("hidden.ini", old_content);
  const std::string read_only = folder.add("read-only.ini", old_content);
  const std::string locked = folder.add("locked.ini", old_content);
  ASSERT_TRUE(SetFileAttributesA(hidden.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  ASSERT_TRUE(SetFileAttributesA(read_only.c_str(), FILE_ATTRIBUTE_READONLY));
  HANDLE holder = CreateFileA(locked.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  OVERLAPPED whole{};
  ASSERT_TRUE(LockFileEx(holder, LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole));

  run_result r = host({"rekey", "--from", module_file(), "--to", other_module(), hidden, read_only, locked});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_TRUE(read_file(hidden) == new_content);
  EXPECT_EQ(GetFileAttributesA(hidden.c_str()) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY),
            DWORD(FILE_ATTRIBUTE_HIDDEN));
  EXPECT_NE(r.err.find(read_only + ": is read-only"), std::string::npos) << r.err;
  EXPECT_TRUE(read_file(read_only) == old_content);
  EXPECT_NE(GetFileAttributesA(read_only.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_NE(r.err.find(locked + ": is locked by another process"), std::string::npos) << r.err;
  UnlockFileEx(holder, 0, MAXDWORD, MAXDWORD, &whole);
  CloseHandle(holder);
  EXPECT_TRUE(read_file(locked) == old_content);

  // In words that fit the command and Windows: a read-only file is refused
  // by seal as by rekey, by --check as by the run, and a device is named.
  const std::string marked = folder.add("marked.ini", "a=[sx01:text]\n");
  ASSERT_TRUE(SetFileAttributesA(marked.c_str(), FILE_ATTRIBUTE_READONLY));
  for (const std::vector<std::string>& args : {std::vector<std::string>{"seal", marked},
                                               std::vector<std::string>{"seal", "--check", marked},
                                               std::vector<std::string>{"rekey", "--check", "--from", module_file(),
                                                                        "--to", other_module(), read_only}}) {
    run_result refused = host(args);
    EXPECT_EQ(refused.status, 2) << describe(args) << "\n" << refused.err;
    EXPECT_NE(refused.err.find(": is read-only: clear its read-only attribute first"), std::string::npos)
        << describe(args) << "\n" << refused.err;
  }
  EXPECT_TRUE(read_file(marked) == "a=[sx01:text]\n");
  run_result device = host({"view", "NUL"});
  EXPECT_EQ(device.status, 2) << device.err;
  EXPECT_EQ(device.err, "vorla-host: view: NUL: is a character device, not a regular file: only regular files are "
                        "taken ('-' reads standard input)\n");
  // A missing file and a missing folder on its path are one thing to the
  // user: the file does not exist (Windows tells them apart).
  for (const std::string& missing : {folder.path + "\\no-such.ini", folder.path + "\\no-such-folder\\app.ini"}) {
    for (const char* command : {"view", "seal", "edit"}) {
      run_result gone = host({command, missing});
      EXPECT_EQ(gone.status, 2) << command << " " << missing;
      EXPECT_EQ(gone.err, std::string("vorla-host: ") + command + ": " + missing + ": does not exist\n") << gone.err;
    }
  }
  SetFileAttributesA(marked.c_str(), FILE_ATTRIBUTE_NORMAL);
  SetFileAttributesA(read_only.c_str(), FILE_ATTRIBUTE_NORMAL);
  SetFileAttributesA(hidden.c_str(), FILE_ATTRIBUTE_NORMAL);
}
#endif

#if defined(_WIN32)
// entries_of lists the names in folder.
std::vector<std::string> entries_of(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA entry;
  HANDLE h = FindFirstFileA((folder + "\\*").c_str(), &entry);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    if (strcmp(entry.cFileName, ".") != 0 && strcmp(entry.cFileName, "..") != 0) names.push_back(entry.cFileName);
  } while (FindNextFileA(h, &entry));
  FindClose(h);
  return names;
}

// Another program that writes FILE while it is edited, keeping its size:
// its change is named and kept, the edits not sealed over it.
TEST(Edit, WindowsChangeByAnotherProgramIsKept) {
  scratch_folder folder{temporary_path("edit-meddle"), {}};
  ASSERT_TRUE(make_folder(folder.path));
  const std::string content = "a = " + encode_all({"x"})[0] + "\n";
  const std::string file = folder.add("app.ini", content);
  const std::string log = folder.path + scratch_folder::separator + "access.log";
  folder.files.push_back(log);
  ASSERT_TRUE(SetEnvironmentVariableA("VISUAL", beside("vorla_access_editor.exe").c_str()));
  ASSERT_TRUE(SetEnvironmentVariableA("VORLA_ACCESS_LOG", log.c_str()));
  ASSERT_TRUE(SetEnvironmentVariableA("VORLA_ACCESS_MEDDLE", file.c_str()));
  ASSERT_TRUE(SetEnvironmentVariableA("VORLA_ACCESS_APPEND", "b = [sx01:mine]"));
  run_result r = host({"edit", file});
  for (const char* name : {"VISUAL", "VORLA_ACCESS_LOG", "VORLA_ACCESS_MEDDLE", "VORLA_ACCESS_APPEND"}) {
    SetEnvironmentVariableA(name, nullptr);
  }
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find(file + ": changed while being edited"), std::string::npos) << r.err;
  EXPECT_TRUE(read_file(file) == "K" + content.substr(1)) << read_file(file);
}

// A link the editor leaves in the private folder is removed as a link: the
// file it points to, outside, is neither followed nor zeroed. Run where the
// system makes symbolic links (not under Wine).
TEST(Edit, WindowsLinkInThePrivateFolderIsNotFollowed) {
  scratch_folder folder{temporary_path("edit-link"), {}};
  ASSERT_TRUE(make_folder(folder.path));
  const std::string file = folder.add("app.ini", "a = " + encode_all({"x"})[0] + "\n");
  const std::string outside = folder.add("outside.txt", "not the editor's\n");
  const std::string log = folder.path + scratch_folder::separator + "access.log";
  folder.files.push_back(log);
  ASSERT_TRUE(SetEnvironmentVariableA("VISUAL", beside("vorla_access_editor.exe").c_str()));
  ASSERT_TRUE(SetEnvironmentVariableA("VORLA_ACCESS_LOG", log.c_str()));
  ASSERT_TRUE(SetEnvironmentVariableA("VORLA_ACCESS_SYMLINK", outside.c_str()));
  run_result r = host({"edit", file});
  for (const char* name : {"VISUAL", "VORLA_ACCESS_LOG", "VORLA_ACCESS_SYMLINK"}) SetEnvironmentVariableA(name, nullptr);
  if (read_file(log).find("linked\n") == std::string::npos) GTEST_SKIP() << "no symbolic links made here";
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_file(outside) == "not the editor's\n") << read_file(outside);
  EXPECT_EQ(r.err.find("is left"), std::string::npos) << r.err;
}

// A rewrite given up after its first change (a later mark refused, a
// module that fails) takes its temporary file away with it.
TEST(Rekey, WindowsAbandonedRewriteLeavesNoTemporary) {
  scratch_folder folder{temporary_path("abandoned"), {}};
  ASSERT_TRUE(make_folder(folder.path));
  const std::string marks = "a=[sx01:good]\nb=[sx01:bad \\q]\n";
  const std::string marked = folder.add("marked.ini", marks);
  const std::string tokens = "a=" + encode_all({"one"})[0] + "\nb=" + encode_all({"two"})[0] + "\n";
  const std::string tokened = folder.add("tokens.ini", tokens);
  run_result r = host({"seal", marked});
  EXPECT_EQ(r.status, 2) << r.err;
  r = host({"rekey", "--from", module_file(), "--to", beside("vorla_fixture_null_result.dll"), tokened});
  EXPECT_NE(r.status, 0) << r.err;
  EXPECT_TRUE(read_file(marked) == marks);
  EXPECT_TRUE(read_file(tokened) == tokens);
  std::vector<std::string> left = entries_of(folder.path);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"marked.ini", "tokens.ini"}));
}
#endif

#if defined(_WIN32)
// access_of is the DACL of path as SDDL, or "" when it cannot be read.
std::string access_of(const std::string& path) {
  PSECURITY_DESCRIPTOR held = nullptr;
  char* text = nullptr;
  std::string sddl;
  if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                            nullptr, &held) == ERROR_SUCCESS &&
      ConvertSecurityDescriptorToStringSecurityDescriptorA(held, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                           nullptr)) {
    sddl = text;
  }
  LocalFree(text);
  LocalFree(held);
  return sddl;
}

// A rewrite keeps the file's access list: here one that lets everyone
// write, where a new file in the folder would let everyone read only.
TEST(Rekey, WindowsKeepsTheAccessList) {
  rekey_files f;
  scratch_folder folder{temporary_path("access"), {}};
  ASSERT_TRUE(make_folder(folder.path));
  const std::string tokens = folder.add("tokens.ini", "a=" + f.old_tokens[0] + "\n");
  const std::string marks = folder.add("marks.ini", "a=[sx01:text]\n");
  const std::string fresh = folder.add("fresh.ini", "");
  PSECURITY_DESCRIPTOR everyone = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA("D:P(A;;FA;;;WD)", SDDL_REVISION_1, &everyone,
                                                                   nullptr));
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(everyone, &present, &dacl, &defaulted));
  for (const std::string& file : {tokens, marks}) {
    ASSERT_EQ(SetNamedSecurityInfoA(const_cast<char*>(file.c_str()), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                    nullptr, dacl, nullptr),
              DWORD(ERROR_SUCCESS));
  }
  LocalFree(everyone);
  const std::string was = access_of(tokens);
  ASSERT_NE(was, "");
  ASSERT_NE(was, access_of(fresh)) << "the fixture's access list is what a new file gets anyway";
  ASSERT_EQ(access_of(marks), was);

  run_result rekeyed = host({"rekey", "--from", module_file(), "--to", other_module(), tokens});
  EXPECT_EQ(rekeyed.status, 0) << rekeyed.err;
  EXPECT_TRUE(read_file(tokens) == "a=" + f.new_tokens[0] + "\n");
  EXPECT_EQ(access_of(tokens), was);
  run_result sealed = host({"seal", marks});
  EXPECT_EQ(sealed.status, 0) << sealed.err;
  EXPECT_EQ(read_file(marks).find("[sx01:"), std::string::npos);
  EXPECT_EQ(access_of(marks), was);
}

// seen_folder is the folder of the copy that the access editor logged.
std::string seen_folder(const std::string& log) {
  const std::string copy = log.substr(0, log.find('\n'));
  return copy.substr(0, copy.find_last_of("\\/"));
}

// edit's copy, beside the file on Windows, is in a folder whose access list
// lets no one in but this user (Wine shows the system too), not the list it
// would inherit from the file's folder.
TEST(Edit, WindowsCopyIsInAFolderOfTheUsersAlone) {
  scratch_folder folder{temporary_path("edit-access"), {}};
  ASSERT_TRUE(make_folder(folder.path));
  const std::string file = folder.add("app.ini", "a=" + encode_all({"one"})[0] + "\n");
  const std::string log = folder.path + scratch_folder::separator + "access.log";
  folder.files.push_back(log);
  // A second name the editor gives the copy, outside its folder: what the
  // copy holds when edit is done with it.
  const std::string second_name = folder.path + scratch_folder::separator + "second-name.ini";
  folder.files.push_back(second_name);
  ASSERT_TRUE(SetEnvironmentVariableA("VISUAL", beside("vorla_access_editor.exe").c_str()));
  ASSERT_TRUE(SetEnvironmentVariableA("VORLA_ACCESS_LOG", log.c_str()));
  ASSERT_TRUE(SetEnvironmentVariableA("VORLA_ACCESS_LINK", second_name.c_str()));
  run_result r = host({"edit", file});
  SetEnvironmentVariableA("VISUAL", nullptr);
  SetEnvironmentVariableA("VORLA_ACCESS_LOG", nullptr);
  SetEnvironmentVariableA("VORLA_ACCESS_LINK", nullptr);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "vorla-host: edit: no memory file system to hold the copy: it is in " +
                      seen_folder(read_file(log)) + ", on a disk, and is overwritten before it is removed\n" +
                      "vorla-host: edit: no change; " + file + " is as it was\n");
  const std::vector<std::string> seen = lines(read_file(log));
  ASSERT_EQ(seen.size(), 3u) << read_file(log);
  EXPECT_EQ(seen[0].rfind(folder.path + "\\.vorla-edit-", 0), 0u) << seen[0];
  // Each entry "(A;FLAGS;RIGHTS;;;WHO)" names this user or the system.
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  unsigned char user[256];
  DWORD size = 0;
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, user, sizeof user, &size));
  CloseHandle(token);
  char* me = nullptr;
  ASSERT_TRUE(ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, &me));
  const std::string self = me;
  LocalFree(me);
  // The copy was overwritten before it was removed: its second name holds
  // as many bytes, none of them the text.
  const std::string left = read_file(second_name);
  EXPECT_EQ(left.size(), std::string("a=[sx01:one]\n").size()) << left;
  EXPECT_EQ(left.find_first_not_of('\0'), std::string::npos) << left;
  // Protected: nothing inherited from FILE's folder, now or later; asked
  // where the system keeps the flag of a folder made so (Wine drops it).
  const std::string probe = folder.path + scratch_folder::separator + "protected-probe";
  SECURITY_DESCRIPTOR probe_descriptor;
  InitializeSecurityDescriptor(&probe_descriptor, SECURITY_DESCRIPTOR_REVISION);
  SetSecurityDescriptorDacl(&probe_descriptor, TRUE, nullptr, FALSE);
  SetSecurityDescriptorControl(&probe_descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  SECURITY_ATTRIBUTES probe_attributes{sizeof(SECURITY_ATTRIBUTES), &probe_descriptor, FALSE};
  ASSERT_TRUE(CreateDirectoryA(probe.c_str(), &probe_attributes));
  const bool keeps_protection = access_of(probe).rfind("D:P", 0) == 0;
  RemoveDirectoryA(probe.c_str());
  for (size_t i = 1; i < seen.size(); i++) {
    const std::string& access = seen[i];
    if (keeps_protection) {
      EXPECT_EQ(access.rfind("D:P", 0), 0u) << access;
    }
    EXPECT_EQ(access.rfind("D:", 0), 0u) << access;
    size_t entries = 0;
    for (size_t open = access.find('('); open != std::string::npos; open = access.find('(', open + 1)) {
      const size_t close = access.find(')', open);
      ASSERT_NE(close, std::string::npos) << access;
      const std::string who = access.substr(access.rfind(';', close) + 1, close - access.rfind(';', close) - 1);
      EXPECT_TRUE(who == self || who == "SY") << (i == 1 ? "folder " : "copy ") << access;
      entries++;
    }
    EXPECT_GT(entries, 0u) << access;
  }
}
#endif

#if defined(_WIN32)
// logged is what the access editor wrote to log, its lines ended by "\n"
// alone.
std::string logged(const std::string& log) {
  std::string text = read_file(log);
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

// variables_set sets environment variables for the programs a test starts,
// as UTF-16, and clears them after.
struct variables_set {
  std::vector<std::string> names;
  explicit variables_set(const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& v : values) {
      EXPECT_TRUE(SetEnvironmentVariableW(wide(v.first).c_str(), wide(v.second).c_str())) << v.first;
      names.push_back(v.first);
    }
  }
  ~variables_set() {
    for (const std::string& n : names) SetEnvironmentVariableW(wide(n).c_str(), nullptr);
  }
};

// unix_name is the Unix path Wine gives a Windows path; empty where there
// is no Wine.
std::string unix_name(const std::string& path) {
  typedef char*(__cdecl * to_unix)(const wchar_t*);
  auto convert = reinterpret_cast<to_unix>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  char* name = convert != nullptr ? convert(wide(path).c_str()) : nullptr;
  if (name == nullptr) return "";
  const std::string unix_path = name;
  HeapFree(GetProcessHeap(), 0, name);
  return unix_path;
}

// leads_elsewhere says whether the file at path resolves to a file of
// another name: a link, though Wine shows a Unix one as a file.
bool leads_elsewhere(const std::string& path) {
  HANDLE h = CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  std::wstring name(32768, L'\0');
  const DWORD n = GetFinalPathNameByHandleW(h, &name[0], DWORD(name.size()), 0);
  CloseHandle(h);
  if (n == 0 || n >= name.size()) return false;
  name.resize(n);
  const std::wstring given = wide(path);
  const std::wstring a = given.substr(given.find_last_of(L'\\') + 1), b = name.substr(name.find_last_of(L'\\') + 1);
  return _wcsicmp(a.c_str(), b.c_str()) != 0;
}

// unix_link makes link a Unix symbolic link to target, through Wine, which
// shows it to Windows programs as a file (a Unix program's exit code says
// nothing there); false where it cannot.
bool unix_link(const std::string& target, const std::string& link) {
  const std::string to = unix_name(target), from = unix_name(link);
  if (to.empty() || from.empty()) return false;
  run_program("Z:\\bin\\ln", {"-s", to, from}, "");
  return leads_elsewhere(link);
}

// unix_unlink removes the Unix link at path: Wine, asked to remove it,
// removes the file it leads to.
void unix_unlink(const std::string& path) {
  const std::string name = unix_name(path);
  if (!name.empty()) run_program("Z:\\bin\\rm", {"-f", name}, "");
}

bool exists(const std::string& path) { return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

// An editor under a folder whose name is not ASCII starts: VISUAL is read
// as UTF-16, not through a code page.
TEST(Edit, WindowsEditorUnderAFolderOfAnyName) {
  scratch_folder folder{temporary_path("edit-any-name"), {}};
  ASSERT_TRUE(make_folder(folder.path));
  scratch_folder editors{folder.path + "\\J\xc3\xbcrgen-\xd0\xae\xd1\x80\xd0\xb8\xd0\xb9-\xe7\xbc\x96\xe8\xbe\x91", {}};
  ASSERT_TRUE(make_folder(editors.path));
  const std::string editor = editors.path + "\\ed.exe";
  ASSERT_TRUE(CopyFileW(wide(beside("vorla_access_editor.exe")).c_str(), wide(editor).c_str(), FALSE));
  editors.files.push_back(editor);
  const std::string file = folder.add("app.ini", "a = " + encode_all({"x"})[0] + "\n");
  const std::string log = folder.path + "\\access.log";
  folder.files.push_back(log);
  variables_set set({{"VISUAL", editor}, {"VORLA_ACCESS_LOG", log}, {"VORLA_ACCESS_APPEND", "b = [sx01:mine]"}});
  run_result r = host({"edit", file});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(host({"view", file}).out, "a = [sx01:x]\nb = [sx01:mine]\n") << r.err;
}

// How an editor ended, when it is no success, in words: an exception as
// its NTSTATUS and its meaning, a start that failed with its cause.
TEST(Edit, WindowsEditorEndsInWords) {
  scratch_folder folder{temporary_path("edit-ends"), {}};
  ASSERT_TRUE(make_folder(folder.path));
  const std::string content = "a = " + encode_all({"x"})[0] + "\n";
  const std::string file = folder.add("app.ini", content);
  const std::string log = folder.path + "\\access.log";
  folder.files.push_back(log);
  const std::string editor = beside("vorla_access_editor.exe");
  const struct {
    std::string visual, exit, said;
  } cases[] = {
      {editor, "0xC0000005", "the editor (" + editor + ") crashed: 0xC0000005, an access violation; "},
      {editor, "0xC00000FD", "the editor (" + editor + ") crashed: 0xC00000FD, a stack overflow; "},
      {editor, "0xC0001234", "the editor (" + editor + ") crashed: 0xC0001234; "},
      {editor, "3", "the editor (" + editor + ") exited with status 3; "},
      {"vorla-no-such-editor", "0", "cannot start the editor 'vorla-no-such-editor': not found; "},
  };
  for (const auto& c : cases) {
    variables_set set({{"VISUAL", c.visual}, {"VORLA_ACCESS_LOG", log}, {"VORLA_ACCESS_EXIT", c.exit}});
    run_result r = host({"edit", file});
    EXPECT_EQ(r.status, 2) << c.exit << "\n" << r.err;
    EXPECT_NE(r.err.find(c.said + file + " is as it was"), std::string::npos) << c.exit << "\n" << r.err;
    EXPECT_TRUE(read_file(file) == content) << c.exit;
  }
}

// Whatever the editor leaves in the private folder, read-only, hidden or
// system, files or folders, is removed with it.
TEST(Edit, WindowsPrivateFolderIsEmptiedWhateverTheEditorLeaves) {
  scratch_folder folder{temporary_path("edit-leaves"), {}};
  ASSERT_TRUE(make_folder(folder.path));
  const std::string file = folder.add("app.ini", "a = " + encode_all({"x"})[0] + "\n");
  const std::string log = folder.path + "\\access.log";
  folder.files.push_back(log);
  variables_set set({{"VISUAL", beside("vorla_access_editor.exe")}, {"VORLA_ACCESS_LOG", log},
                     {"VORLA_ACCESS_LEAVE", "1"}});
  run_result r = host({"edit", file});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("is left"), std::string::npos) << r.err;
  EXPECT_FALSE(exists(seen_folder(logged(log)))) << seen_folder(logged(log));
}

// A Unix link the editor puts in place of the copy (Wine shows it as a
// file) is not read, and neither it nor one beside it is followed by the
// clean-up: the file they lead to, outside, stays as it was.
TEST(Edit, WindowsLinkInPlaceOfTheCopyIsNeitherReadNorWiped) {
  scratch_folder folder{temporary_path("edit-unix-link"), {}};
  ASSERT_TRUE(make_folder(folder.path));
  const std::string content = "a = " + encode_all({"x"})[0] + "\n";
  const std::string file = folder.add("app.ini", content);
  const std::string outside = folder.add("outside.ini", "a = [sx01:outside]\n");
  const std::string log = folder.path + "\\access.log";
  folder.files.push_back(log);
  variables_set set({{"VISUAL", beside("vorla_access_editor.exe")}, {"VORLA_ACCESS_LOG", log},
                     {"VORLA_ACCESS_UNIX_LINK", outside}});
  run_result r = host({"edit", file});
  const std::string private_folder = seen_folder(logged(log));
  const std::vector<std::string> links = {private_folder + "\\app.ini", private_folder + "\\beside.lnk"};
  struct links_removed {
    std::vector<std::string> links;
    std::string folder;
    ~links_removed() {
      for (const std::string& link : links) unix_unlink(link);
      remove_folder(folder);
    }
  } removed{links, private_folder};
  if (logged(log).find("unix linked\n") == std::string::npos) GTEST_SKIP() << "no Unix links here";
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("was replaced by a link or by no file of its own: it is not read"), std::string::npos)
      << r.err;
  EXPECT_TRUE(read_file(file) == content);
  EXPECT_TRUE(read_file(outside) == "a = [sx01:outside]\n") << read_file(outside);
  // Removed as links where the system shows them as links; else left, and
  // named.
  for (const std::string& link : links) {
    EXPECT_TRUE(!exists(link) || r.err.find(link + " is left") != std::string::npos) << link << "\n" << r.err;
  }
}

// FILE a link: the link stays a link and the file it leads to takes the
// new content, by rekey and by seal; never a file in the link's place while
// the target keeps its old tokens. Unix links through Wine, and Windows'
// own where the system makes them.
TEST(Rekey, WindowsLinkStaysAndItsFileIsRewritten) {
  rekey_files f;
  scratch_folder folder{temporary_path("links"), {}};
  ASSERT_TRUE(make_folder(folder.path));
  scratch_folder real{folder.path + "\\real", {}};
  ASSERT_TRUE(make_folder(real.path));
  const std::string tokens = real.add("tokens.ini", "a=" + f.old_tokens[0] + "\n");
  const std::string marks = real.add("marks.ini", "a=[sx01:text]\n");
  // The links go first, each as the system removes it.
  struct links_removed {
    std::vector<std::string> unix_links, windows_links;
    ~links_removed() {
      for (const std::string& link : unix_links) unix_unlink(link);
      for (const std::string& link : windows_links) remove_file(link);
    }
  } removed;
  for (const char* kind : {"unix", "windows"}) {
    const std::string prefix = folder.path + "\\" + kind;
    const std::string tokens_link = prefix + "-tokens.ini", marks_link = prefix + "-marks.ini";
    auto& links = std::string(kind) == "unix" ? removed.unix_links : removed.windows_links;
    links.push_back(tokens_link);
    links.push_back(marks_link);
    write_file(tokens, "a=" + f.old_tokens[0] + "\n");
    write_file(marks, "a=[sx01:text]\n");
    const bool linked = std::string(kind) == "unix"
                            ? unix_link(tokens, tokens_link) && unix_link(marks, marks_link)
                            : CreateSymbolicLinkW(wide(tokens_link).c_str(), wide(tokens).c_str(), 0) &&
                                  CreateSymbolicLinkW(wide(marks_link).c_str(), wide(marks).c_str(), 0) &&
                                  exists(tokens_link);
    if (!linked) continue;
    run_result rekeyed = host({"rekey", "--from", module_file(), "--to", other_module(), tokens_link});
    EXPECT_EQ(rekeyed.status, 0) << kind << "\n" << rekeyed.err;
    EXPECT_TRUE(read_file(tokens) == "a=" + f.new_tokens[0] + "\n") << kind;
    run_result sealed = host({"seal", marks_link});
    EXPECT_EQ(sealed.status, 0) << kind << "\n" << sealed.err;
    EXPECT_EQ(read_file(marks).find("[sx01:text]"), std::string::npos) << kind << " " << read_file(marks);
    EXPECT_EQ(host({"view", marks}).out, "a=[sx01:text]\n") << kind;
    if (std::string(kind) == "unix") {
      EXPECT_TRUE(leads_elsewhere(tokens_link) && leads_elsewhere(marks_link)) << "a link became a file";
    } else {
      EXPECT_NE(GetFileAttributesW(wide(tokens_link).c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
      EXPECT_NE(GetFileAttributesW(wide(marks_link).c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
    }
    EXPECT_EQ(entries_of(real.path), (std::vector<std::string>{"marks.ini", "tokens.ini"}));
  }
}

// wait_until_free waits, up to ten seconds, until no program holds path
// open against its removal.
void wait_until_free(const std::string& path) {
  for (int i = 0; i < 100; i++) {
    HANDLE h = CreateFileW(wide(path).c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
      return;
    }
    Sleep(100);
  }
}

// A FILE another program holds open, not letting it be replaced, is
// refused before the editor starts; if it is taken so while the editor
// runs, the sealed edits are kept beside it, named, and FILE is as it was.
TEST(Edit, WindowsFileHeldByAnotherProgram) {
  scratch_folder folder{temporary_path("edit-held"), {}};
  ASSERT_TRUE(make_folder(folder.path));
  const std::string content = "a = " + encode_all({"x"})[0] + "\n";
  const std::string file = folder.add("app.ini", content);
  const std::string log = folder.path + "\\access.log";
  folder.files.push_back(log);
  {
    HANDLE holder = CreateFileW(wide(file).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    variables_set set({{"VISUAL", beside("vorla_access_editor.exe")}, {"VORLA_ACCESS_LOG", log}});
    run_result r = host({"edit", file});
    CloseHandle(holder);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(file + ": is open in another program, which keeps it from being replaced: close it there "
                                "first; the file is as it was"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(exists(log)) << "the editor started";
  }
  const std::string kept = file + ".vorla-edited";
  folder.files.push_back(kept);
  variables_set set({{"VISUAL", beside("vorla_access_editor.exe")}, {"VORLA_ACCESS_LOG", log},
                     {"VORLA_ACCESS_HOLD", file}, {"VORLA_ACCESS_APPEND", "b = [sx01:mine]"}});
  run_result r = host({"edit", file});
  EXPECT_NE(logged(log).find("held\n"), std::string::npos) << logged(log);
  wait_until_free(file);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find(file + ": cannot replace the file"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("; " + file + " is as it was; your edits are sealed in " + kept +
                       ": put it in its place once no program holds it"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(read_file(file) == content);
  EXPECT_EQ(read_file(kept).find("[sx01:mine]"), std::string::npos) << read_file(kept);
  EXPECT_EQ(host({"view", kept}).out, "a = [sx01:x]\nb = [sx01:mine]\n");
  std::vector<std::string> left = entries_of(folder.path);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"access.log", "app.ini", "app.ini.vorla-edited"}));
}

// Names are made from the path as Windows resolves it: a drive's current
// folder for "Z:app.ini" (where ':' would name a stream), and a trailing
// dot dropped, as Windows drops it.
TEST(Edit, WindowsNamesComeFromTheFullPath) {
  scratch_folder folder{temporary_path("edit-full-path"), {}};
  ASSERT_TRUE(make_folder(folder.path));
  ASSERT_EQ(folder.path[1], ':') << folder.path;
  const std::string file = folder.add("app.ini", "a = " + encode_all({"x"})[0] + "\n");
  const std::string marked = folder.add("marked.ini", "a = [sx01:text]\n");
  const std::string log = folder.path + "\\access.log";
  folder.files.push_back(log);
  spawn_options in_folder;
  in_folder.directory = folder.path;
  variables_set set({{"VISUAL", beside("vorla_access_editor.exe")}, {"VORLA_ACCESS_LOG", log},
                     {"VORLA_ACCESS_APPEND", "b = [sx01:mine]"}});
  run_result r = host({"edit", folder.path.substr(0, 2) + "app.ini"}, "", in_folder);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string copy = lines(logged(log)).empty() ? "" : lines(logged(log))[0];
  EXPECT_EQ(copy.substr(copy.find_last_of('\\') + 1), "app.ini") << copy;
  EXPECT_EQ(host({"view", file}).out, "a = [sx01:x]\nb = [sx01:mine]\n");
  r = host({"seal", "marked.ini."}, "", in_folder);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(host({"view", marked}).out, "a = [sx01:text]\n");
  EXPECT_EQ(read_file(marked).find("[sx01:text]"), std::string::npos);
  std::vector<std::string> left = entries_of(folder.path);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"access.log", "app.ini", "marked.ini"}));
}

// The lock that marks FILE as being edited covers none of its bytes, which
// Windows would keep from the application reading its configuration
// meanwhile; a writer that locks the whole file is kept out.
TEST(Edit, WindowsReadersAreNotLockedOut) {
  scratch_folder folder{temporary_path("edit-locks"), {}};
  ASSERT_TRUE(make_folder(folder.path));
  const std::string file = folder.add("app.ini", "a = " + encode_all({"x"})[0] + "\n");
  const std::string log = folder.path + "\\access.log";
  folder.files.push_back(log);
  variables_set set({{"VISUAL", beside("vorla_access_editor.exe")}, {"VORLA_ACCESS_LOG", log},
                     {"VORLA_ACCESS_LOCKS", file}});
  run_result r = host({"edit", file});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(logged(log).find("content free, writers kept out\n"), std::string::npos) << logged(log);
}

// Past MAX_PATH: the program declares long paths in its manifest, and
// rewrites a file there.
TEST(Rekey, WindowsLongPaths) {
  HMODULE image = LoadLibraryExW(wide(beside("vorla-host.exe")).c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(image, nullptr);
  HRSRC found = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(found, nullptr) << "no manifest";
  const char* text = static_cast<const char*>(LockResource(LoadResource(image, found)));
  const std::string manifest(text, SizeofResource(image, found));
  FreeLibrary(image);
  EXPECT_NE(manifest.find("<ws2:longPathAware>true</ws2:longPathAware>"), std::string::npos) << manifest;

  rekey_files f;
  // Removed deepest first.
  struct nested_folders {
    std::vector<std::string> paths;
    std::string file, marks;
    ~nested_folders() {
      remove_file(file);
      remove_file(marks);
      for (auto at = paths.rbegin(); at != paths.rend(); ++at) remove_folder(*at);
    }
  } nested;
  std::string path = temporary_path("long");
  for (int i = 0; i < 5; i++) {
    ASSERT_TRUE(make_folder(path)) << path;
    nested.paths.push_back(path);
    path += "\\" + std::string(70, char('a' + i));
  }
  nested.file = nested.paths.back() + "\\app.ini";
  nested.marks = nested.paths.back() + "\\marks.ini";
  ASSERT_TRUE(write_file(nested.file, "a=" + f.old_tokens[0] + "\n"));
  ASSERT_TRUE(write_file(nested.marks, "b=[sx01:text]\n"));
  ASSERT_GT(nested.file.size(), 300u);
  run_result r = host({"rekey", "--from", module_file(), "--to", other_module(), nested.file});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_file(nested.file) == "a=" + f.new_tokens[0] + "\n");
  r = host({"seal", nested.marks});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(host({"view", nested.marks}).out, "b=[sx01:text]\n");
  EXPECT_EQ(read_file(nested.marks).find("[sx01:text]"), std::string::npos);
}
#endif

#if !defined(_WIN32)
#if !defined(VORLA_EMULATOR) && !VORLA_SANITIZED
// A crash leaves the old file or the new one: the new content reaches the
// disk before the rename, and the rename before rekey reports success.
TEST(Rekey, FlushesTheReplacementBeforeTheRenameAndTheFolderAfter) {
  rekey_files f;
  scratch_folder folder{temporary_path("durable"), {}};
  ASSERT_TRUE(make_folder(folder.path));
  char full[PATH_MAX];
  ASSERT_NE(realpath(folder.path.c_str(), full), nullptr);
  const std::string real_folder = full;
  const std::string file = folder.add("app.ini", "a=" + f.old_tokens[0] + "\n");
  const std::string log = temporary_path("calls");
  removed_file removed{log};
  run_result r = run_program("/bin/sh",
                             {"-c", "LD_PRELOAD=\"$1\" VORLA_CALL_LOG=\"$2\" exec \"$0\" rekey --from \"$3\" --to \"$4\" \"$5\"",
                              beside("vorla-host"), beside("vorla_call_log.so"), log, module_file(),
                              other_module(), file},
                             "");
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> calls = lines(read_file(log));
  // "rename TEMPORARY TARGET", the one rename over the file.
  const std::string over = " " + real_folder + "/app.ini";
  size_t rename_at = calls.size();
  std::string temporary;
  for (size_t i = 0; i < calls.size(); i++) {
    const std::string& c = calls[i];
    if (c.rfind("rename ", 0) == 0 && c.size() > over.size() + 7 &&
        c.compare(c.size() - over.size(), over.size(), over) == 0) {
      rename_at = i;
      temporary = c.substr(7, c.size() - over.size() - 7);
    }
  }
  ASSERT_LT(rename_at, calls.size()) << read_file(log);
  bool content_first = false, folder_after = false;
  for (size_t i = 0; i < calls.size(); i++) {
    if (calls[i] == "fsync " + temporary) content_first = content_first || i < rename_at;
    if (calls[i] == "fsync " + real_folder) folder_after = folder_after || i > rename_at;
  }
  EXPECT_TRUE(content_first) << "the replacement is flushed before the rename\n" << read_file(log);
  EXPECT_TRUE(folder_after) << "the folder is flushed after it\n" << read_file(log);
}

// Files rewritten in one run reach the disk together: every temporary file
// written, one sync of their file system, then the renames, then each
// folder once; never a rename before the sync.
TEST(Rekey, SeveralFilesAreSyncedTogetherBeforeAnyRename) {
  rekey_files f;
  scratch_folder one{temporary_path("together"), {}}, two{temporary_path("together"), {}};
  ASSERT_TRUE(make_folder(one.path));
  ASSERT_TRUE(make_folder(two.path));
  const std::vector<std::string> files = {one.add("a.ini", "a=" + f.old_tokens[0] + "\n"),
                                          one.add("b.ini", "b=" + f.old_tokens[1] + "\n"),
                                          two.add("c.ini", "c=" + f.old_tokens[2] + "\n")};
  const std::string log = temporary_path("calls");
  removed_file removed{log};
  run_result r = run_program(
      "/bin/sh",
      {"-c", "LD_PRELOAD=\"$1\" VORLA_CALL_LOG=\"$2\" exec \"$0\" rekey --from \"$3\" --to \"$4\" \"$5\" \"$6\" \"$7\"",
       beside("vorla-host"), beside("vorla_call_log.so"), log, module_file(), other_module(), files[0], files[1],
       files[2]},
      "");
  ASSERT_EQ(r.status, 0) << r.err;
  for (size_t i = 0; i < files.size(); i++) EXPECT_EQ(read_file(files[i]), std::string(1, char('a' + i)) + "=" + f.new_tokens[i] + "\n");
  const std::vector<std::string> calls = lines(read_file(log));
  size_t syncs = 0, first_rename = calls.size(), last_rename = 0, first_sync = calls.size();
  std::vector<std::string> folders_synced;
  for (size_t i = 0; i < calls.size(); i++) {
    const std::string& c = calls[i];
    if (c.rfind("syncfs ", 0) == 0 || (c.rfind("fsync ", 0) == 0 && c.find(".vorla-") != std::string::npos)) {
      syncs++;
      first_sync = std::min(first_sync, i);
    } else if (c.rfind("rename ", 0) == 0) {
      first_rename = std::min(first_rename, i);
      last_rename = i;
    } else if (c.rfind("fsync ", 0) == 0) {
      if (i > last_rename) folders_synced.push_back(c.substr(6));
    }
  }
  EXPECT_EQ(syncs, 1u) << "one sync for the three files\n" << read_file(log);
  EXPECT_LT(first_sync, first_rename) << read_file(log);
  EXPECT_EQ(folders_synced.size(), 2u) << "each folder once, after the renames\n" << read_file(log);
}
#endif

// Tokens in the forms text takes on its way are rekeyed in their form: JSON
// that writes "/" as "\/" (PHP's json_encode), UTF-16 with and without a
// byte-order mark (Windows PowerShell); nothing is left unreported.
TEST(Rekey, TokensInJsonAndUtf16Forms) {
  // Texts whose tokens, under both keys, hold a "/".
  std::vector<std::string> texts;
  for (int i = 0; texts.size() < 2 && i < 200; i++) {
    const std::string text = "secret " + std::to_string(i);
    if (encode_all({text})[0].find('/') != std::string::npos &&
        encode_with(other_module(), {text})[0].find('/') != std::string::npos) {
      texts.push_back(text);
    }
  }
  ASSERT_EQ(texts.size(), 2u);
  const std::vector<std::string> old_tokens = encode_all(texts), new_tokens = encode_with(other_module(), texts);
  const struct {
    const char* name;
    std::string before, after;
  } cases[] = {
      {"PHP JSON", "{\"a\":\"" + json_escaped(old_tokens[0]) + "\",\"b\":\"" + old_tokens[1] + "\"}\n",
       "{\"a\":\"" + json_escaped(new_tokens[0]) + "\",\"b\":\"" + new_tokens[1] + "\"}\n"},
      {"UTF-16LE", "\xff\xfe" + utf16("a=" + old_tokens[0] + "\r\nb=" + old_tokens[1] + "\r\n", true),
       "\xff\xfe" + utf16("a=" + new_tokens[0] + "\r\nb=" + new_tokens[1] + "\r\n", true)},
      {"UTF-16BE", "\xfe\xff" + utf16("a=" + old_tokens[0] + "\n", false),
       "\xfe\xff" + utf16("a=" + new_tokens[0] + "\n", false)},
      {"UTF-16LE JSON, no mark", utf16("[\"" + json_escaped(old_tokens[1]) + "\"]", true),
       utf16("[\"" + json_escaped(new_tokens[1]) + "\"]", true)},
  };
  for (const auto& c : cases) {
    const std::string file = temporary_path("forms");
    removed_file removed{file};
    ASSERT_TRUE(write_file(file, c.before));
    run_result r = host({"rekey", "--from", module_file(), "--to", other_module(), file});
    EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
    EXPECT_TRUE(read_file(file) == c.after) << c.name << ": " << hex(read_file(file));
    run_result back = host({"rekey", "--from", other_module(), "--to", module_file()}, c.after);
    EXPECT_TRUE(back.out == c.before) << c.name << ": and back";
  }
}

// OLD's own token of a text with control bytes is left without --bytes,
// with a message that says so, and rekeyed with it.
TEST(Rekey, TextsWithControlBytesNeedBytes) {
  const std::string text = "line one\nline two\x1b";
  run_result made = host({"encode", "--escaped", "--", "line one\\x0aline two\\x1b"});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string token = lines(made.out)[0];
  run_result strict = host({"rekey", "--from", module_file(), "--to", other_module()}, "t=" + token + "\n");
  EXPECT_EQ(strict.status, 1) << strict.err;
  EXPECT_NE(strict.err.find("-:1:3: left as it is: decodes to a text of 18 bytes with control byte 0x0a at "
                            "byte 9, then 14 zero bytes: a token of a text with control bytes, which --bytes "
                            "takes"),
            std::string::npos)
      << strict.err;
  run_result bytes = host({"rekey", "--bytes", "--from", module_file(), "--to", other_module()}, "t=" + token + "\n");
  EXPECT_EQ(bytes.status, 0) << bytes.err;
  run_result back = host({"--module", other_module(), "decode", "--hex", lines(bytes.out).at(0).substr(2)});
  EXPECT_EQ(lines(back.out), std::vector<std::string>{hex(text + std::string(32 - text.size(), '\0'))});
}

// --from and --to naming one module, by one path, two paths or two names
// (hard links) of one file: nothing would be rekeyed, and files would be
// rewritten for nothing; refused before a file is read.
TEST(Rekey, OneModuleAsOldAndNewIsRefused) {
  rekey_files f;
  scratch_folder folder{temporary_path("one-module"), {}};
  ASSERT_TRUE(make_folder(folder.path));
  const std::string second = folder.path + "/Second.so";
  ASSERT_EQ(link(module_file().c_str(), second.c_str()), 0) << strerror(errno);
  folder.files.push_back(second);
  const std::string file = folder.add("app.ini", "a=" + f.old_tokens[0] + "\n");
  const std::string dotted = beside(".") + "/Vorla.so";
  for (const std::string& to : {module_file(), dotted, second}) {
    run_result r = host({"rekey", "--from", module_file(), "--to", to, file});
    EXPECT_EQ(r.status, 2) << to << "\n" << r.err;
    EXPECT_NE(r.err.find("vorla-host: rekey: --from and --to name one module ("), std::string::npos)
        << to << "\n" << r.err;
    EXPECT_TRUE(read_file(file) == "a=" + f.old_tokens[0] + "\n") << to;
  }
}

TEST(Rekey, KeepsModeLinkAndUntouchedFiles) {
  rekey_files f;
  scratch_folder folder{temporary_path("modes"), {}};
  ASSERT_TRUE(make_folder(folder.path));
  const std::string target = folder.add("target", "x=" + f.old_tokens[0] + "\n");
  const std::string untouched = folder.add("untouched", "nothing to do\n");
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  const std::string link = folder.path + "/link";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  folder.files.push_back(link);
  struct stat before;
  ASSERT_EQ(stat(untouched.c_str(), &before), 0);

  run_result r = host({"rekey", "--from", module_file(), "--to", other_module(), link, untouched});
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat after, link_stat, target_stat;
  ASSERT_EQ(stat(untouched.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "a file with nothing to change is not rewritten";
  ASSERT_EQ(lstat(link.c_str(), &link_stat), 0);
  EXPECT_TRUE(S_ISLNK(link_stat.st_mode)) << "the link stays a link";
  ASSERT_EQ(stat(target.c_str(), &target_stat), 0);
  EXPECT_EQ(target_stat.st_mode & 07777, 0640u);
  EXPECT_EQ(read_file(target), "x=" + f.new_tokens[0] + "\n");
  EXPECT_EQ(read_file(folder.path + "/.target.vorla-"), "");
}

TEST(Rekey, FullOrReadOnlyFileSystemLeavesTheFile) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  rekey_files f;
  scratch_folder folder{temporary_path("full"), {}};
  ASSERT_TRUE(make_folder(folder.path));
  if (system(("mount -t tmpfs -o size=64k vorla-test " + folder.path + " 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "this machine does not allow mounting a tmpfs here";
  }
  struct unmount {
    std::string path;
    ~unmount() { (void)system(("umount " + path).c_str()); }
  } unmounted{folder.path};
  // Two copies do not fit in 64 KiB: the temporary file runs out of room.
  std::string content;
  for (size_t i = 0; content.size() < 40000; i++) content += "key=" + f.old_tokens[i % 4] + "\n";
  const std::string file = folder.path + "/big.ini";
  ASSERT_TRUE(write_file(file, content));
  const std::string small = folder.path + "/small.ini";
  run_result r = host({"rekey", "--from", module_file(), "--to", other_module(), file});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("vorla-host: rekey: " + file + ": "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("No space left on device; the file is as it was"), std::string::npos) << r.err;
  EXPECT_TRUE(read_file(file) == content);
  EXPECT_EQ(left_in(folder.path), std::vector<std::string>{"big.ini"}) << "no temporary file is left";

  ASSERT_TRUE(write_file(small, "a=" + f.old_tokens[0] + "\n"));
  ASSERT_EQ(system(("mount -o remount,ro " + folder.path).c_str()), 0);
  run_result ro = host({"rekey", "--from", module_file(), "--to", other_module(), small});
  EXPECT_EQ(ro.status, 2) << ro.err;
  EXPECT_NE(ro.err.find("cannot create a temporary file in " + folder.path + ": Read-only file system"),
            std::string::npos)
      << ro.err;
  EXPECT_EQ(read_file(small), "a=" + f.old_tokens[0] + "\n");

  // edit's copy in a memory file system that is full: the cause is said as
  // it is, the file stays as it was, no part of the copy is left.
  scratch_folder runtime{temporary_path("full-runtime"), {}};
  ASSERT_TRUE(make_folder(runtime.path));
  ASSERT_EQ(system(("mount -t tmpfs -o size=16k,mode=0700 vorla-test " + runtime.path).c_str()), 0);
  unmount runtime_unmounted{runtime.path};
  scratch_folder elsewhere{temporary_path("edited"), {}};
  ASSERT_TRUE(make_folder(elsewhere.path));
  std::string many;
  for (size_t i = 0; many.size() < 40000; i++) many += "key=" + f.old_tokens[i % 4] + "\n";
  const std::string edited = elsewhere.add("big.ini", many);
  const char* had = getenv("XDG_RUNTIME_DIR");
  const std::string was = had != nullptr ? had : "";
  setenv("XDG_RUNTIME_DIR", runtime.path.c_str(), 1);
  setenv("VISUAL", "true", 1);
  run_result full = host({"edit", edited});
  if (had != nullptr) {
    setenv("XDG_RUNTIME_DIR", was.c_str(), 1);
  } else {
    unsetenv("XDG_RUNTIME_DIR");
  }
  unsetenv("VISUAL");
  EXPECT_EQ(full.status, 2) << full.err;
  EXPECT_NE(full.err.find(": No space left on device; the file is as it was"), std::string::npos) << full.err;
  EXPECT_TRUE(read_file(edited) == many);
  EXPECT_TRUE(left_in(runtime.path).empty());
}

// Files that rekey must not replace, or must replace keeping what they are:
// each refused with the cause named and left as it was, or rekeyed once.
TEST(Rekey, WhatIsReplacedAndWhatIsRefused) {
  rekey_files f;
  scratch_folder folder{temporary_path("shapes"), {}};
  ASSERT_TRUE(make_folder(folder.path));
  const std::string old_content = "a=" + f.old_tokens[0] + "\n";
  const std::string new_content = "a=" + f.new_tokens[0] + "\n";
  const std::string fifo = folder.path + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  folder.files.push_back(fifo);
  const std::string linked = folder.add("linked.ini", old_content);
  const std::string second_name = folder.path + "/second-name.ini";
  ASSERT_EQ(link(linked.c_str(), second_name.c_str()), 0);
  folder.files.push_back(second_name);
  const std::string locked = folder.add("locked.ini", old_content);
  const std::string long_name = folder.add(std::string(245, 'n'), old_content);
  const std::string twice = folder.add("twice.ini", old_content);
  const std::string alias = folder.path + "/alias.ini";
  ASSERT_EQ(symlink(twice.c_str(), alias.c_str()), 0);
  folder.files.push_back(alias);
  const std::string left_over = folder.add("left.ini", old_content);
  const std::string temporary = folder.add(".left.ini.vorla-Ab12Cd", "part of an earlier run");

  int lock = open(locked.c_str(), O_RDONLY);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_SH), 0);  // as another process's reader or rekey holds it

  const struct {
    std::vector<std::string> files;
    int status;
    std::string message;  // on standard error
    std::vector<std::pair<std::string, std::string>> contents;  // afterwards
  } cases[] = {
      {{fifo}, 2, fifo + ": is a FIFO, not a regular file", {}},
      {{"/dev/null"}, 2, "/dev/null: is a character device, not a regular file", {}},
      {{folder.path}, 2, folder.path + ": is a folder, not a regular file", {}},
      {{"/proc/self/environ"}, 2, "/proc/self/environ: is on proc, a file system the kernel makes up", {}},
      {{linked}, 2, linked + ": has 2 names (hard links)", {{linked, old_content}, {second_name, old_content}}},
      {{locked}, 2, locked + ": is locked by another process", {{locked, old_content}}},
      {{long_name}, 0, "changed " + long_name + " (1 token)", {{long_name, new_content}}},
      {{twice, alias, folder.path + "/./twice.ini"}, 0, alias + ": the same file as " + twice + ", rekeyed once",
       {{twice, new_content}}},
      {{left_over}, 0, left_over + ": " + temporary + " is a temporary file that an earlier run left",
       {{left_over, new_content}, {temporary, "part of an earlier run"}}},
      {{folder.path + "/missing.ini"}, 2, folder.path + "/missing.ini: does not exist\n", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"rekey", "--from", module_file(), "--to", other_module()};
    args.insert(args.end(), c.files.begin(), c.files.end());
    run_result r = host(args);
    EXPECT_EQ(r.status, c.status) << c.files[0] << "\n" << r.err;
    EXPECT_NE(r.err.find("vorla-host: rekey: " + c.message), std::string::npos) << r.err;
    // A file that is not there is said so in its line and the summary
    // alike, and nothing of it is "as it was".
    const bool missing = c.message.find(": does not exist") != std::string::npos;
    if (c.status == 2 && !missing) {
      EXPECT_NE(r.err.find("; the file is as it was\n"), std::string::npos) << r.err;
    }
    // A file that failed is said in the summary, with its tokens.
    EXPECT_NE(r.err.find(c.status == 0 ? "1 rekeyed, 0 left; 1 file changed\n"
                         : missing     ? "0 rekeyed, 0 left; 0 files changed, 1 file does not exist\n"
                                       : "0 rekeyed, 0 left; 0 files changed, 1 file failed and is as it was, "
                                         "every token in it\n"),
              std::string::npos)
        << r.err;
    if (missing) {
      EXPECT_EQ(r.err.find("as it was"), std::string::npos) << r.err;
      args.insert(args.begin() + 5, "--check");
      r = host(args);
      EXPECT_NE(r.err.find("0 to rekey, 0 left (--check: nothing changed); 1 file does not exist\n"),
                std::string::npos)
          << r.err;
    }
    for (const auto& content : c.contents) {
      EXPECT_TRUE(read_file(content.first) == content.second) << content.first;
    }
  }
  close(lock);
  // seal and edit refuse a /proc entry as rekey does, edit before its editor.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"seal", "/proc/self/environ"}, {"seal", "--check", "/proc/self/environ"},
        {"edit", "/proc/self/environ"}}) {
    setenv("VISUAL", "/nonexistent-editor", 1);
    run_result r = host(args);
    unsetenv("VISUAL");
    EXPECT_EQ(r.status, 2) << describe(args) << "\n" << r.err;
    EXPECT_EQ(r.err.find("vorla-host: " + args[0] + ": /proc/self/environ: is on proc, a file system the kernel makes up"),
              0u)
        << describe(args) << "\n" << r.err;
  }
  struct stat st;
  EXPECT_EQ(stat((folder.path + "/." + std::string(245, 'n') + ".vorla-").c_str(), &st), -1);
  EXPECT_EQ(lines(host({"rekey", "--from", module_file(), "--to", other_module(), locked}).err).back(),
            "vorla-host: rekey: 1 rekeyed, 0 left; 1 file changed")
      << "rekeyed once the lock is gone";
}

// Owner, group, set-id bits, extended attributes and ACLs stay with the file,
// as root rekeys a service's file.
TEST(Rekey, KeepsOwnerGroupAttributesAndAcls) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to give a file to another owner";
  struct passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
  rekey_files f;
  scratch_folder folder{temporary_path("owners"), {}};
  ASSERT_TRUE(make_folder(folder.path));
  const std::string file = folder.add("service.ini", "a=" + f.old_tokens[0] + "\n");
  ASSERT_EQ(chown(file.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  ASSERT_EQ(chmod(file.c_str(), 04750), 0);
  const bool attributes = setxattr(file.c_str(), "user.vorla-test", "kept", 4, 0) == 0;
  const bool acls = attributes && system(("setfacl -m u:root:rw '" + file + "' 2>/dev/null").c_str()) == 0;
  char acl_before[256] = "";
  ssize_t acl_size = getxattr(file.c_str(), "system.posix_acl_access", acl_before, sizeof acl_before);

  run_result r = host({"rekey", "--from", module_file(), "--to", other_module(), file});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(file), "a=" + f.new_tokens[0] + "\n");
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, nobody->pw_uid);
  EXPECT_EQ(st.st_gid, nobody->pw_gid);
  EXPECT_EQ(st.st_mode & 07777, acls ? 04770u : 04750u) << "the mode, set-user-id bit and ACL mask";
  if (!attributes) {
    std::cout << "[ SKIPPED  ] extended attributes: the file system of " << folder.path << " has none\n";
  } else {
    char value[16] = "";
    EXPECT_EQ(getxattr(file.c_str(), "user.vorla-test", value, sizeof value), 4);
    EXPECT_STREQ(value, "kept");
  }
  if (acls && acl_size > 0) {
    char acl_after[256] = "";
    EXPECT_EQ(getxattr(file.c_str(), "system.posix_acl_access", acl_after, sizeof acl_after), acl_size);
    EXPECT_EQ(memcmp(acl_before, acl_after, size_t(acl_size)), 0) << "the ACL";
  } else {
    std::cout << "[ SKIPPED  ] ACLs: no setfacl, or none on " << folder.path << "\n";
  }
}

#if !defined(VORLA_EMULATOR) && !VORLA_SANITIZED
// What the editor leaves closed to its own user, a read-only backup and a
// folder of mode 0500 with a read-only file in it, goes with the private
// folder: as a user other than root, whom no mode stops.
TEST(Edit, WhatTheEditorClosedIsRemovedToo) {
  if (geteuid() != 0 || getpwnam("nobody") == nullptr || system("command -v setpriv >/dev/null") != 0) {
    GTEST_SKIP() << "needs root, the user nobody and setpriv";
  }
  struct passwd* nobody = getpwnam("nobody");
  scratch_folder folder{temporary_path("closed-leftovers"), {}};
  ASSERT_TRUE(make_folder(folder.path));
  ASSERT_EQ(chmod(folder.path.c_str(), 0777), 0);
  const std::string file = folder.add("app.ini", "a=[sx01:text]\n");
  ASSERT_EQ(chown(file.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  const std::string tool = folder.add("vorla-host", read_file(beside("vorla-host")));
  const std::string module = folder.add("Vorla.so", read_file(module_file()));
  const std::string log = folder.path + "/copy-folder";
  folder.files.push_back(log);
  const std::string editor =
      folder.add("editor.sh",
                 "#!/bin/sh\nd=$(dirname \"$1\"); echo \"$d\" > " + log +
                     "\necho 'a=[sx01:backup]' > \"$d/app.ini~\"; chmod 0400 \"$d/app.ini~\"\n"
                     "mkdir \"$d/sub\"; echo 'a=[sx01:inner]' > \"$d/sub/inner\"; chmod 0400 \"$d/sub/inner\"; "
                     "chmod 0500 \"$d/sub\"\n");
  for (const std::string& p : {tool, module, editor}) ASSERT_EQ(chmod(p.c_str(), 0755), 0);
  run_result r = run_program(
      "/bin/sh",
      {"-c", "VISUAL=\"$3\" exec setpriv --reuid=nobody --regid=\"$2\" --clear-groups env -u XDG_RUNTIME_DIR \"$0\" "
             "--module \"$4\" edit \"$1\"",
       tool, file, std::to_string(nobody->pw_gid), editor, module},
      "");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("is left"), std::string::npos) << r.err;
  std::string copy_folder = read_file(log);
  while (!copy_folder.empty() && copy_folder.back() == '\n') copy_folder.pop_back();
  ASSERT_FALSE(copy_folder.empty());
  EXPECT_NE(access(copy_folder.c_str(), F_OK), 0) << copy_folder << " is still there";
}

// A user who may write a file of another owner, but not give a file away,
// cannot keep its owner: the file is not replaced.
TEST(Rekey, OwnerThatCannotBeKeptIsRefused) {
  if (geteuid() != 0 || getpwnam("nobody") == nullptr || system("command -v setpriv >/dev/null") != 0) {
    GTEST_SKIP() << "needs root, the user nobody and setpriv";
  }
  struct passwd* nobody = getpwnam("nobody");
  rekey_files f;
  scratch_folder folder{temporary_path("group"), {}};
  ASSERT_TRUE(make_folder(folder.path));
  ASSERT_EQ(chown(folder.path.c_str(), 0, nobody->pw_gid), 0);
  ASSERT_EQ(chmod(folder.path.c_str(), 0775), 0);
  const std::string file = folder.add("shared.ini", "a=" + f.old_tokens[0] + "\n");
  ASSERT_EQ(chown(file.c_str(), 0, nobody->pw_gid), 0);
  ASSERT_EQ(chmod(file.c_str(), 0664), 0);
  // The tool and both modules beside the file: the build folder may be one
  // that nobody cannot enter.
  const std::string tool = folder.add("vorla-host", read_file(beside("vorla-host")));
  const std::string from = folder.add("Vorla.so", read_file(module_file()));
  const std::string to = folder.add("Other.so", read_file(other_module()));
  for (const std::string& p : {tool, from, to}) ASSERT_EQ(chmod(p.c_str(), 0755), 0);
  run_result r = run_program("/bin/sh",
                             {"-c", "exec setpriv --reuid=nobody --regid=\"$5\" --clear-groups \"$0\" rekey --from \"$1\" --to \"$2\" \"$3\"",
                              tool, from, to, file, "", std::to_string(nobody->pw_gid)},
                             "");
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find(file + ": cannot keep the owner and group (uid 0, gid " + std::to_string(nobody->pw_gid) +
                       ") of the file: Operation not permitted; the file is as it was"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(read_file(file), "a=" + f.old_tokens[0] + "\n");
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);

  // edit finds out what the rewrite cannot do before its editor runs, here
  // and in a folder nobody may not write: no edits are made to be lost.
  scratch_folder closed{temporary_path("closed"), {}};
  ASSERT_TRUE(make_folder(closed.path));
  const std::string in_closed = closed.add("closed.ini", "a=" + f.old_tokens[0] + "\n");
  ASSERT_EQ(chmod(in_closed.c_str(), 0666), 0);
  ASSERT_EQ(chmod(closed.path.c_str(), 0555), 0);
  const std::string ran = folder.path + "/editor-ran";
  folder.files.push_back(ran);
  const std::string editor = folder.add("editor.sh", "#!/bin/sh\necho x >> \"$1\"; touch " + ran + "\n");
  ASSERT_EQ(chmod(editor.c_str(), 0755), 0);
  // A file of nobody's that its mode keeps nobody from writing, though the
  // folder would take its replacement: refused as Windows refuses one.
  const std::string read_only = folder.add("read-only.ini", "a=" + f.old_tokens[0] + "\n");
  ASSERT_EQ(chown(read_only.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  ASSERT_EQ(chmod(read_only.c_str(), 0444), 0);
  const std::string read_only_why = "is read-only: make it writable (its mode is 0444) first";
  const struct {
    std::string file, why;
  } refusals[] = {
      {file, "cannot keep the owner and group (uid 0, gid " + std::to_string(nobody->pw_gid) + ") of the file"},
      {in_closed, "cannot create a temporary file in " + closed.path + ": Permission denied"},
      {read_only, read_only_why},
  };
  for (const auto& c : refusals) {
    run_result e = run_program(
        "/bin/sh",
        {"-c", "VISUAL=\"$3\" exec setpriv --reuid=nobody --regid=\"$2\" --clear-groups \"$0\" --module \"$4\" edit \"$1\"",
         tool, c.file, std::to_string(nobody->pw_gid), editor, from},
        "");
    EXPECT_EQ(e.status, 2) << e.err;
    EXPECT_EQ(e.err.find("vorla-host: edit: " + c.file + ": " + c.why), 0u) << e.err;
    EXPECT_NE(access(ran.c_str(), F_OK), 0) << "the editor ran: " << e.err;
    EXPECT_EQ(read_file(c.file), "a=" + f.old_tokens[0] + "\n");
  }
  for (const std::string command : {"rekey", "seal"}) {
    run_result e = run_program(
        "/bin/sh",
        {"-c", "exec setpriv --reuid=nobody --regid=\"$4\" --clear-groups \"$0\" $3 \"$1\"", tool, read_only,
         "", command == "rekey" ? "rekey --from " + from + " --to " + to : "--module " + from + " seal",
         std::to_string(nobody->pw_gid)},
        "");
    EXPECT_EQ(e.status, 2) << command << ": " << e.err;
    EXPECT_NE(e.err.find(read_only + ": " + read_only_why + "; the file is as it was"), std::string::npos)
        << command << ": " << e.err;
    EXPECT_EQ(read_file(read_only), "a=" + f.old_tokens[0] + "\n");
  }
  ASSERT_EQ(chmod(closed.path.c_str(), 0700), 0);
}

// File system flags (chattr) that a file's owner may set stay with it; a
// file that is immutable or append-only cannot be replaced and is refused,
// by edit before its editor runs.
TEST(Rekey, KeepsFileSystemFlagsAndRefusesImmutableFiles) {
  rekey_files f;
  scratch_folder folder{temporary_path("flags"), {}};
  ASSERT_TRUE(make_folder(folder.path));
  const std::string content = "a=" + f.old_tokens[0] + "\n";
  const std::string flagged = folder.add("no-dump.ini", content);
  const std::string marked = folder.add("marked.ini", "a=[sx01:text]\n");
  if (geteuid() != 0 || system(("chattr +dA '" + flagged + "' '" + marked + "' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "needs root and a file system with chattr flags";
  }
  auto flags_of = [](const std::string& path) {
    const run_result r = run_program("/usr/bin/lsattr", {path}, "");
    return r.out.substr(0, r.out.find(' '));
  };
  const std::string flags = flags_of(flagged);
  ASSERT_NE(flags.find('d'), std::string::npos) << flags;
  run_result r = host({"rekey", "--from", module_file(), "--to", other_module(), flagged});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(flags_of(flagged), flags) << "rekey";
  r = host({"seal", marked});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(flags_of(marked), flags) << "seal";

  const std::string ran = folder.path + "/editor-ran";
  folder.files.push_back(ran);
  const std::string editor = folder.add("editor.sh", "#!/bin/sh\ntouch " + ran + "\n");
  ASSERT_EQ(chmod(editor.c_str(), 0700), 0);
  for (const char* flag : {"i", "a"}) {
    const std::string fixed = folder.add(std::string("fixed-") + flag + ".ini", content);
    ASSERT_EQ(system(("chattr +" + std::string(flag) + " '" + fixed + "'").c_str()), 0);
    const std::string why = std::string(flag) == "i" ? ": is immutable (chattr +i): it cannot be replaced"
                                                     : ": is append-only (chattr +a): it cannot be replaced";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"rekey", "--from", module_file(), "--to", other_module(), fixed},
          {"seal", fixed}, {"edit", fixed}}) {
      run_result refused = run_program("/usr/bin/env", [&] {
        std::vector<std::string> all = {"VISUAL=" + editor, beside("vorla-host")};
        all.insert(all.end(), args.begin(), args.end());
        return all;
      }(), "");
      EXPECT_EQ(refused.status, 2) << describe(args) << "\n" << refused.err;
      EXPECT_NE(refused.err.find(fixed + why + "; the file is as it was"), std::string::npos)
          << describe(args) << "\n" << refused.err;
    }
    EXPECT_NE(access(ran.c_str(), F_OK), 0) << "the editor ran";
    EXPECT_TRUE(read_file(fixed) == content);
    ASSERT_EQ(system(("chattr -" + std::string(flag) + " '" + fixed + "'").c_str()), 0);
  }
}

// Another program at the last moment, as the new content is flushed: an
// appended line, an editor's save, a removal, a stop. The new content is
// dropped and the file is what that program left; a stop ends the run with
// its summary and the status of the signal.
TEST(Rekey, WritersAndStopsAtTheLastMomentLoseNothing) {
  rekey_files f;
  const std::string old_content = "a=" + f.old_tokens[0] + "\n";
  const struct {
    std::string action;  // for the shim; PATH stands for the file
    int status;
    std::string message;
    std::string content;  // afterwards; "-" for no file
  } cases[] = {
      {"append:PATH", 2, "changed while being rekeyed", old_content + "appended meanwhile\n"},
      {"replace:PATH", 2, "changed while being rekeyed", "saved by an editor\n"},
      {"remove:PATH", 2, "changed while being rekeyed", "-"},
      {"signal:15", 143, "0 rekeyed, 0 left; 0 files changed (stopped by SIGTERM: the file at hand is as it was)",
       old_content},
      {"signal:2", 130, "(stopped by SIGINT", old_content},
      {"signal:1", 129, "(stopped by SIGHUP", old_content},
  };
  for (const auto& c : cases) {
    scratch_folder folder{temporary_path("last-moment"), {}};
    ASSERT_TRUE(make_folder(folder.path));
    const std::string file = folder.add("app.ini", old_content);
    std::string action = c.action;
    if (action.find("PATH") != std::string::npos) action.replace(action.find("PATH"), 4, file);
    run_result r = run_program(
        "/bin/sh",
        {"-c", "LD_PRELOAD=\"$1\" VORLA_ON_FSYNC=\"$2\" exec \"$0\" rekey --from \"$3\" --to \"$4\" \"$5\"",
         beside("vorla-host"), beside("vorla_call_log.so"), action, module_file(), other_module(), file},
        "");
    EXPECT_EQ(r.status, c.status) << c.action << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.action << "\n" << r.err;
    if (c.content == "-") {
      struct stat st;
      EXPECT_NE(stat(file.c_str(), &st), 0) << "a file removed meanwhile does not come back";
    } else {
      EXPECT_TRUE(read_file(file) == c.content) << c.action << ": " << read_file(file);
    }
    EXPECT_TRUE(left_temporaries_in(folder.path).empty()) << c.action << ": no temporary file is left";
  }
}

// The same among files committed together: the one another program changed
// at the last moment is as it was, the others are rekeyed; a stop then
// leaves every one of them as it was.
TEST(Rekey, WritersAndStopsAmongFilesCommittedTogether) {
  rekey_files f;
  const std::string first = "a=" + f.old_tokens[0] + "\n", second = "b=" + f.old_tokens[1] + "\n";
  const struct {
    std::string action;  // PATH stands for the first file
    int status;
    std::string message;
    std::string first_after, second_after;
  } cases[] = {
      {"append:PATH", 2, "a.ini: changed while being rekeyed", first + "appended meanwhile\n",
       "b=" + f.new_tokens[1] + "\n"},
      {"signal:15", 143, "0 rekeyed, 0 left; 0 files changed (stopped by SIGTERM", first, second},
  };
  for (const auto& c : cases) {
    scratch_folder folder{temporary_path("last-moment"), {}};
    ASSERT_TRUE(make_folder(folder.path));
    const std::string a = folder.add("a.ini", first), b = folder.add("b.ini", second);
    std::string action = c.action;
    if (action.find("PATH") != std::string::npos) action.replace(action.find("PATH"), 4, a);
    run_result r = run_program(
        "/bin/sh",
        {"-c", "LD_PRELOAD=\"$1\" VORLA_ON_FSYNC=\"$2\" exec \"$0\" rekey --from \"$3\" --to \"$4\" \"$5\" \"$6\"",
         beside("vorla-host"), beside("vorla_call_log.so"), action, module_file(), other_module(), a, b},
        "");
    EXPECT_EQ(r.status, c.status) << c.action << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.action << "\n" << r.err;
    EXPECT_TRUE(read_file(a) == c.first_after) << c.action << ": " << read_file(a);
    EXPECT_TRUE(read_file(b) == c.second_after) << c.action << ": " << read_file(b);
    EXPECT_TRUE(left_temporaries_in(folder.path).empty()) << c.action << ": no temporary file is left";
  }
}
#endif
#endif

// Files as an operator keeps them, viewed and sealed back: every byte the
// same, each token the module makes shown as its marked text.
TEST(ViewSeal, RealShapedFilesComeBackByteForByte) {
  std::vector<std::string> texts;
  for (int i = 0; texts.size() < 1 && i < 200; i++) {
    const std::string text = "slash " + std::to_string(i);
    if (encode_all({text})[0].find('/') != std::string::npos) texts.push_back(text);
  }
  ASSERT_EQ(texts.size(), 1u);
  // And one whose token has two, to write one "\/" and one "/".
  std::string two_slashes_text, two_slashes;
  for (int i = 0; two_slashes.empty() && i < 2000; i++) {
    const std::string text = "slashes " + std::to_string(i);
    const std::string token = encode_all({text})[0];
    if (std::count(token.begin(), token.end(), '/') == 2) {
      two_slashes_text = text;
      two_slashes = token;
    }
  }
  ASSERT_FALSE(two_slashes.empty());
  const size_t first_slash = two_slashes.find('/');
  const std::string mixed = two_slashes.substr(0, first_slash) + "\\" + two_slashes.substr(first_slash);
  texts.push_back("db secret");
  texts.push_back("back\\slash ]bracket caf\xc3\xa9");
  const std::vector<std::string> t = encode_all(texts);
  const std::string foreign = encode_with(other_module(), {"foreign"})[0];
  const std::string damaged = "[sx01" + std::string(43, 'A') + "=]";
  const std::string mark1 = "[sx01:db secret]", mark2 = "[sx01:back\\\\slash \\x5dbracket caf\xc3\xa9]";
  const struct {
    const char* name;
    std::string content;
    std::string viewed;  // empty: not checked beyond the round trip
  } files[] = {
      {"ini", "[db]\npassword = " + t[1] + "\nother=" + t[2] + "\n", "[db]\npassword = " + mark1 + "\nother=" + mark2 + "\n"},
      {"crlf", "a=" + t[1] + "\r\nb=" + foreign + "\r\n", "a=" + mark1 + "\r\nb=" + foreign + "\r\n"},
      {"json", "{\"a\": \"" + t[1] + "\", \"p\": \"" + json_escaped(t[0]) + "\"}",
       "{\"a\": \"" + mark1 + "\", \"p\": \"[sx01/:" + texts[0] + "]\"}"},
      {"yaml", "db:\n  password: '" + t[2] + "'\n  old: " + damaged + "\n", ""},
      {"utf-16", "\xff\xfe" + utf16("a=" + t[1] + "\r\n", true), "\xff\xfe" + utf16("a=" + mark1 + "\r\n", true)},
      {"utf-16be", "\xfe\xff" + utf16("a=" + t[1] + "\n", false), ""},
      {"half a tag", "x=[sx01 and " + t[1], "x=[sx01 and " + mark1},
      // Some slashes "\/", some not: the mark lists which, and seal follows.
      {"mixed slashes", "{\"p\": \"" + mixed + "\"}", "{\"p\": \"[sx01/10:" + two_slashes_text + "]\"}"},
      // The file's own openers of marks, shown with one more backslash, so
      // that seal gives them back and does not seal them.
      {"literal marks", "# write secrets as [sx01:TEXT]\nodd = [sx01:a\\sb] [sx01/:c]\na=" + t[1] + "\n",
       "# write secrets as [sx01\\:TEXT]\nodd = [sx01\\:a\\sb] [sx01\\/:c]\na=" + mark1 + "\n"},
      {"escaped literal marks", "[sx01\\:x] [sx01\\\\/:y]", "[sx01\\\\:x] [sx01\\\\\\/:y]"},
      {"utf-16 literal mark", "\xff\xfe" + utf16("# [sx01:TEXT]\n", true), "\xff\xfe" + utf16("# [sx01\\:TEXT]\n", true)},
  };
  for (const auto& f : files) {
    run_result viewed = host({"view"}, f.content);
    EXPECT_EQ(viewed.status, f.content.find(foreign) != std::string::npos ||
                                     f.content.find(damaged) != std::string::npos ||
                                     f.content.find("[sx01 ") != std::string::npos
                                 ? 1
                                 : 0)
        << f.name << "\n" << viewed.err;
    if (!f.viewed.empty()) {
      EXPECT_TRUE(viewed.out == f.viewed) << f.name << ": " << viewed.out;
    }
    run_result sealed = host({"seal"}, viewed.out);
    EXPECT_EQ(sealed.status, 0) << f.name << "\n" << sealed.err;
    EXPECT_TRUE(sealed.out == f.content) << f.name << ": " << hex(sealed.out);
    // And in place, the file sealed over itself.
    const std::string file = temporary_path("sealed");
    removed_file removed{file};
    ASSERT_TRUE(write_file(file, viewed.out));
    run_result in_place = host({"seal", file});
    EXPECT_EQ(in_place.status, 0) << f.name << "\n" << in_place.err;
    EXPECT_TRUE(read_file(file) == f.content) << f.name;
  }
}

// In UTF-16 text a mark is characters: a text's UTF-8 stands as UTF-16
// (a surrogate pair beyond U+FFFF), a byte that is no part of UTF-8 as
// \xNN, in either byte order, and seal reads it back as those bytes.
TEST(ViewSeal, Utf16MarksAreCharactersAndOtherBytesEscaped) {
  struct case_text {
    std::string bytes, escaped;
    bool needs_bytes;
  };
  std::vector<case_text> texts = {{"caf\xc3\xa9", "caf\xc3\xa9", false},
                                  // U+0080 and U+07FF, the least and most of two bytes; U+0800, of three
                                  {"\xc2\x80 \xdf\xbf \xe0\xa0\x80", "\xc2\x80 \xdf\xbf \xe0\xa0\x80", false},
                                  {"\xe2\x82\xac \xf0\x9f\x98\x80", "\xe2\x82\xac \xf0\x9f\x98\x80", false}};
  for (int first = 0x80; first < 0x100; first += 32) {
    case_text t{"", "", true};
    for (int b = first; b < first + 32; b++) {
      char escape[12];
      snprintf(escape, sizeof escape, "\\x%02x", b);
      t.bytes += char(b);
      t.escaped += escape;
    }
    texts.push_back(t);
  }
  for (const case_text& t : texts) {
    run_result made = host({"encode", "--hex", hex(t.bytes)});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string token = lines(made.out).at(0);
    for (const bool little : {true, false}) {
      const std::string bom = little ? "\xff\xfe" : "\xfe\xff";
      const std::string content = bom + utf16("a=" + token + "\n", little);
      std::vector<std::string> view = {"view"};
      if (t.needs_bytes) view.push_back("--bytes");
      run_result viewed = host(view, content);
      EXPECT_EQ(viewed.status, 0) << t.escaped << "\n" << viewed.err;
      EXPECT_EQ(hex(viewed.out), hex(bom + utf16_of("a=[sx01:" + t.escaped + "]\n", little)))
          << t.escaped << (little ? " little-endian" : " big-endian");
      std::vector<std::string> seal = {"seal"};
      if (t.needs_bytes) seal.push_back("--bytes");
      run_result sealed = host(seal, viewed.out);
      EXPECT_EQ(sealed.status, 0) << sealed.err;
      EXPECT_EQ(hex(sealed.out), hex(content)) << t.escaped;
    }
  }
  // A mark typed in a UTF-16 file is sealed as the UTF-8 of its characters;
  // a lone surrogate is no character.
  for (const bool little : {true, false}) {
    const std::string bom = little ? "\xff\xfe" : "\xfe\xff";
    run_result typed = host({"seal"}, bom + utf16_of("a=[sx01:\xe2\x82\xac caf\xc3\xa9]\n", little));
    EXPECT_EQ(typed.status, 0) << typed.err;
    EXPECT_EQ(hex(typed.out), hex(bom + utf16("a=" + encode_all({"\xe2\x82\xac caf\xc3\xa9"})[0] + "\n", little)));
    std::string lone = bom + utf16("a=[sx01:x", little);
    lone += little ? std::string("\x00\xd8", 2) : std::string("\xd8\x00", 2);
    lone += utf16("]\n", little);
    run_result refused = host({"seal"}, lone);
    EXPECT_EQ(refused.status, 2) << hex(lone);
    EXPECT_NE(refused.err.find("a lone UTF-16 surrogate in the marked text"), std::string::npos) << refused.err;
  }
}

#if !defined(_WIN32)
// A scan across files: one file that fails leaves the others to be done,
// an output that fails ends the run before any file is rewritten, a file
// view only reads is never said to be "as it was", and a failure is said
// once, with words after the tool's name.
TEST(ViewSeal, ScansAcrossFilesKeepEachFilesPromise) {
  scratch_folder folder{temporary_path("across"), {}};
  ASSERT_TRUE(make_folder(folder.path));
  const std::string bad_content = "k = [sx01:bad \\q]\n";
  const std::string bad = folder.add("bad.txt", bad_content);
  const std::string good = folder.add("good.txt", "k = [sx01:ok]\n");
  const std::string sealed_good = "k = " + encode_all({"ok"})[0] + "\n";
  auto said_once = [](const run_result& r) {
    for (const std::string& line : lines(r.err)) {
      EXPECT_GT(line.size(), std::string("vorla-host: ").size()) << r.err;
    }
  };

  // The failing file first: the one after it is sealed still.
  run_result r = host({"seal", bad, good});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_TRUE(read_file(bad) == bad_content);
  EXPECT_TRUE(read_file(good) == sealed_good) << read_file(good);
  said_once(r);

  // Standard output fails on the stream: the file after it stays as it was.
  ASSERT_TRUE(write_file(good, "k = [sx01:ok]\n"));
  spawn_options full;
  full.output_path = "/dev/full";
  r = host({"seal", "-", good}, "k = [sx01:in]\n", full);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_TRUE(read_file(good) == "k = [sx01:ok]\n") << read_file(good);
  said_once(r);

  // view writes no file: a refusal of one says nothing of it being as it was.
  const std::string damaged_token = folder.add("damaged.txt", "k = " + damaged(encode_all({"x"})[0]) + "\n");
  for (const auto& c : {std::make_pair(folder.path, 2), std::make_pair(damaged_token, 1)}) {
    r = host({"view", c.first});
    EXPECT_EQ(r.status, c.second) << r.err;
    EXPECT_EQ(r.err.find("as it was"), std::string::npos) << r.err;
    said_once(r);
  }

  // verify's output failing: said once, after its summary.
  r = host({"verify", encode_all({"x"})[0]}, "", full);
  EXPECT_EQ(r.status, 2) << r.err;
  said_once(r);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
}
#endif

// A "]" after a mark on its line that closes no "[" is most likely part of
// the text, which the first "]" would cut, the rest left in the clear: seal
// refuses the line, naming the mark; and view refuses a file whose token it
// would show as a mark so followed, since seal would not take it back.
TEST(ViewSeal, BracketAfterAMarkIsRefused) {
  const std::string said = "a ']' follows the marked text on its line, with no '[' before it: the text would end at "
                           "its first ']' and the rest stay in the clear; if the ']' is part of the text, write it as "
                           "\\x5d";
  const struct {
    std::string line;
    std::string where;  // the mark's place, or empty: sealed
  } cases[] = {
      {"a=[sx01:pa]ss]\n", "-:1:3: "},
      {"x = [sx01:a] # note] [sx01:b]\n", "-:1:5: "},
      {"list = [[sx01:one], [sx01:two]]\n", ""},
      {"a=[sx01:pa\\x5dss]\n", ""},
      {"a=[sx01:x] b=[sx01\\:y]\n", ""},
      {"]\na=[sx01:x]\n]\n", ""},
  };
  for (const auto& c : cases) {
    run_result r = host({"seal"}, c.line);
    EXPECT_EQ(r.status, c.where.empty() ? 0 : 2) << c.line << r.err;
    if (c.where.empty()) {
      EXPECT_EQ(r.err, "") << c.line;
    } else {
      EXPECT_NE(r.err.find(c.where + said), std::string::npos) << c.line << r.err;
      EXPECT_EQ(r.out.find("[sx01:"), std::string::npos) << "half sealed: " << r.out;
    }
  }
  const std::string token = encode_all({"pa"})[0], other = encode_with(other_module(), {"x"})[0];
  const struct {
    std::string content;
    int status;
    std::string said;
  } viewed[] = {
      {"a=" + token + "ss]\n", 2, "view: -:1:3: a ']' follows the token on its line, with no '[' before it: seal "
                                   "would refuse the marked text view shows for it"},
      {"list = [" + token + "]\n", 0, ""},
      {"a=" + other + "]\n", 1, "shown as it is"},
  };
  for (const auto& v : viewed) {
    run_result r = host({"view"}, v.content);
    EXPECT_EQ(r.status, v.status) << v.content << r.err;
    EXPECT_NE(r.err.find(v.said), std::string::npos) << v.content << r.err;
    if (v.status != 2) {
      EXPECT_EQ(host({"seal"}, r.out).out, v.content);
    }
  }
}

TEST(ViewSeal, MarksSealRefuses) {
  const std::string long_text(33, 'x');
  const std::string ok = "a=[sx01:fine]\n";
  const struct {
    std::string content;
    std::string cause;
  } cases[] = {
      {ok + "b=[sx01:" + long_text + "]\n", "2:3: 33 bytes, more than the 32 a token holds; --cut takes the first 32"},
      {ok + "b=[sx01:bad \\q escape]\n", "2:3: the marked text is not in the escaped form: character 5: \\q is no escape"},
      {ok + "b=[sx01:no end\n", "2:3: a marked text that does not end: a line ending breaks the marked text"},
      {ok + "b=[sx01:carriage\rreturn]\n", "2:3: a marked text that does not end: a line ending breaks the marked text"},
      {ok + "b=[sx01:no end", "2:3: a marked text that does not end: the input ends within the marked text"},
      // What view would not show as a text, it does not seal (--bytes does).
      {ok + "b=[sx01:\\xff]\n", "2:3: view would not show this text: bytes that are not UTF-8; with --bytes"},
      {ok + "b=[sx01:line\\x0a]\n", "2:3: view would not show this text: control byte 0x0a at byte 5; with --bytes"},
      {ok + "b=[sx01:\\x7f]\n", "2:3: view would not show this text: control byte 0x7f at byte 1; with --bytes"},
  };
  for (const auto& c : cases) {
    const std::string file = temporary_path("marks");
    removed_file removed{file};
    ASSERT_TRUE(write_file(file, c.content));
    run_result r = host({"seal", file});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("vorla-host: seal: " + file + ":" + c.cause), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("; the file is as it was"), std::string::npos) << r.err;
    EXPECT_TRUE(read_file(file) == c.content);
    run_result filtered = host({"seal"}, c.content);
    EXPECT_EQ(filtered.status, 2);
    EXPECT_NE(filtered.err.find("vorla-host: seal: -:" + c.cause), std::string::npos) << filtered.err;
  }
  // With --bytes seal and view --bytes agree: what one makes, the other
  // shows; a text with a control byte and too few zero bytes after it for
  // view --bytes to tell it from another key's is refused even so.
  for (const std::string& text : {std::string("\\xff\\xfe"), std::string("line\\x0a"), std::string(25, 'c') + "\\x01"}) {
    run_result sealed = host({"seal", "--bytes"}, "b=[sx01:" + text + "]\n");
    if (text.size() > 24) {
      EXPECT_EQ(sealed.status, 2) << text;
      EXPECT_NE(sealed.err.find("control byte 0x01 at byte 26 in a text of more than 24 bytes"), std::string::npos)
          << sealed.err;
      continue;
    }
    EXPECT_EQ(sealed.status, 0) << text << "\n" << sealed.err;
    run_result shown = host({"view", "--bytes"}, sealed.out);
    EXPECT_EQ(shown.status, 0) << text << "\n" << shown.err;
    EXPECT_EQ(host({"seal", "--bytes"}, shown.out).out, sealed.out) << text;
  }
  run_result cut = host({"seal", "--cut"}, "b=[sx01:" + long_text + "]\n");
  EXPECT_EQ(cut.status, 0) << cut.err;
  EXPECT_EQ(cut.out, "b=" + encode_all({long_text.substr(0, 32)})[0] + "\n");
  // The bound of 1024 characters is the mark's own: --cut shortens a text,
  // it does not lift the bound.
  run_result longest = host({"seal", "--cut"}, "b=[sx01:" + std::string(1024, 'x') + "]\n");
  EXPECT_EQ(longest.status, 0) << longest.err;
  EXPECT_EQ(longest.out, "b=" + encode_all({std::string(32, 'x')})[0] + "\n");
  run_result too_long = host({"seal", "--cut"}, "b=[sx01:" + std::string(1025, 'x') + "]\n");
  EXPECT_EQ(too_long.status, 2) << too_long.err;
  EXPECT_NE(too_long.err.find("-:1:3: a marked text that does not end: no ']' ends the marked text within 1024 characters"),
            std::string::npos)
      << too_long.err;
  const std::string file = temporary_path("check");
  removed_file removed{file};
  ASSERT_TRUE(write_file(file, ok + ok));
  run_result checked = host({"seal", "--check", file});
  EXPECT_EQ(checked.status, 0) << checked.err;
  EXPECT_NE(checked.err.find("vorla-host: seal: 2 to seal (--check: nothing changed)"), std::string::npos);
  EXPECT_TRUE(read_file(file) == ok + ok);
}

#if !defined(_WIN32) && !defined(VORLA_EMULATOR)
// edit, as an operator runs it: an editor script that changes one text and
// adds one, one that fails, one that is stopped; the private copy's folder
// and mode as the editor sees them, and nothing left afterwards.
TEST(Edit, ChangesOnlyWhatWasEditedAndLeavesNoCopy) {
  rekey_files f;
  scratch_folder folder{temporary_path("edit"), {}};
  ASSERT_TRUE(make_folder(folder.path));
  scratch_folder runtime{memory_path("runtime"), {}};
  ASSERT_TRUE(make_folder(runtime.path));
  const std::string foreign = encode_with(other_module(), {"x"})[0];
  const std::string content = "a = " + f.old_tokens[0] + "\nb = " + f.old_tokens[1] + "\nc = " + foreign + "\n";
  const std::string file = folder.add("app.ini", content);
  const std::string log = folder.path + "/editor.log";
  folder.files.push_back(log);
  const std::string editor = folder.add("editor.sh",
      "#!/bin/sh\n"
      "echo \"$1 $(stat -c %a \"$1\") $(stat -c %a \"$(dirname \"$1\")\")\" > " + log + "\n"
      "case \"$EDIT_DOES\" in\n"
      "  fail) exit 1 ;;\n"
      "  wait) sleep 30 ;;\n"
      // As Vim on a hangup: a swap file written on the way out, a while
      // after the signal; or deaf to the signals a terminal sends.
      "  hangup) trap 'sleep 0.5; echo text > \"$(dirname \"$1\")/.$(basename \"$1\").swp\"; echo ended >> " + log +
          "; exit 1' HUP TERM; while :; do sleep 0.05; done ;;\n"
      "  deaf) trap '' HUP TERM INT; echo $$ >> " + log + "; while :; do sleep 0.05; done ;;\n"
      // As a terminal editor: it asks on the terminal and reads the answer.
      "  ask) printf 'new text: ' > /dev/tty; read t < /dev/tty; sed -i \"s/\\[sx01:hello\\]/[sx01:$t]/\" \"$1\" ;;\n"
      "  nothing) ;;\n"
      "  bad) echo 'e = [sx01:bad \\q]' >> \"$1\" ;;\n"
      "  long) echo 'e = [sx01:a text of thirty-three bytes, yes]' >> \"$1\" ;;\n"
      "  bracket) echo 'e = [sx01:pa]ss]' >> \"$1\" ;;\n"
      // Another program writes the file while it is edited.
      "  meddle) echo 'z = 1' >> '" + file + "'; echo 'e = [sx01:mine]' >> \"$1\" ;;\n"
      // As editors do: a backup and a swap file beside the copy, then a change.
      "  backup) cp \"$1\" \"$1~\"; cp \"$1\" \"$(dirname \"$1\")/.$(basename \"$1\").swp\";"
      // and a folder of its own, deeper, with a copy and a link to FILE.
      "          mkdir -p \"$(dirname \"$1\")/.bak/deeper\"; cp \"$1\" \"$(dirname \"$1\")/.bak/deeper/copy\";"
      "          ln -s '" + file + "' \"$(dirname \"$1\")/.bak/deeper/to-file\";"
      "          sed -i 's/\\[sx01:changed\\]/[sx01:backed up]/' \"$1\" ;;\n"
      // The copy replaced by a link to a file outside.
      "  link) rm \"$1\"; ln -s \"$EDIT_LINK\" \"$1\"; exit 0 ;;\n"
      "  *) sed -i 's/\\[sx01:hello\\]/[sx01:changed]/' \"$1\"; echo 'd = [sx01:added]' >> \"$1\" ;;\n"
      "esac\n"
      // A second name for the copy, outside its folder: what the copy holds
      // when edit is done with it.
      "[ -z \"$EDIT_LINK\" ] || ln \"$1\" \"$EDIT_LINK\"\n");
  ASSERT_EQ(chmod(editor.c_str(), 0700), 0);
  // VISUAL names the editor before EDITOR does.
  auto edit = [&](const std::string& does, const std::string& options = "", const std::string& link = "") {
    return run_program("/bin/sh",
                       {"-c", "EDIT_DOES=\"$3\" EDIT_LINK=\"$6\" XDG_RUNTIME_DIR=\"$4\" VISUAL=\"$2\" EDITOR=false exec \"$0\" edit $5 \"$1\"",
                        beside("vorla-host"), file, editor, does, runtime.path, options, link},
                       "");
  };

  run_result r = edit("change");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("vorla-host: edit: changed " + file), std::string::npos) << r.err;
  EXPECT_TRUE(read_file(file) == "a = " + encode_all({"changed"})[0] + "\nb = " + f.old_tokens[1] + "\nc = " +
                                     foreign + "\nd = " + encode_all({"added"})[0] + "\n")
      << read_file(file);
  // The copy was in a folder of its own in the runtime folder, 0700, the file 0600.
  const std::string seen = read_file(log);
  EXPECT_EQ(seen.rfind(runtime.path + "/vorla-edit-", 0), 0u) << seen;
  EXPECT_NE(seen.find("/app.ini 600 700\n"), std::string::npos) << seen;
  EXPECT_TRUE(left_in(runtime.path).empty()) << "the copy and its folder are gone";

  const std::string before = read_file(file);
  for (const char* does : {"fail", "nothing"}) {
    run_result e = edit(does);
    EXPECT_EQ(e.status, std::string(does) == "fail" ? 2 : 0) << does << "\n" << e.err;
    EXPECT_NE(e.err.find(std::string(does) == "fail" ? "the editor (" + editor + ") exited with status 1; " + file +
                                                           " is as it was"
                                                     : "no change; " + file + " is as it was"),
              std::string::npos)
        << e.err;
    EXPECT_TRUE(read_file(file) == before) << does;
    EXPECT_TRUE(left_in(runtime.path).empty()) << does;
  }
  run_result by_editor = run_program(
      "/bin/sh", {"-c", "EDIT_DOES=nothing XDG_RUNTIME_DIR=\"$3\" EDITOR=\"$2\" exec \"$0\" edit \"$1\"",
                  beside("vorla-host"), file, editor, runtime.path},
      "");
  EXPECT_EQ(by_editor.status, 0) << "EDITOR, where VISUAL is not set\n" << by_editor.err;

  // The copy is overwritten before it goes, not only unlinked: its other
  // name then holds zeros, not the texts.
  const std::string link = memory_path("copy-link");  // on the copy's file system
  folder.files.push_back(link);
  run_result linked = edit("nothing", "", link);
  EXPECT_EQ(linked.status, 0) << linked.err;
  const std::string copy_left = read_file(link);
  EXPECT_FALSE(copy_left.empty());
  EXPECT_EQ(copy_left, std::string(copy_left.size(), '\0')) << "the copy's blocks still hold: " << copy_left;
  remove_file(link);

  // An edit seal refuses: the copy goes, unless --keep-on-error keeps it
  // where the message says, as the editor left it.
  for (const bool keep : {false, true}) {
    run_result bad = edit("bad", keep ? "--keep-on-error" : "");
    EXPECT_EQ(bad.status, 2) << bad.err;
    EXPECT_TRUE(read_file(file) == before);
    const std::string kept = "; the edited copy is kept as ";
    const size_t at = bad.err.find(kept);
    if (!keep) {
      EXPECT_EQ(at, std::string::npos) << bad.err;
      EXPECT_TRUE(left_in(runtime.path).empty());
      continue;
    }
    ASSERT_NE(at, std::string::npos) << bad.err;
    const std::string copy = bad.err.substr(at + kept.size(), bad.err.size() - 1 - at - kept.size());
    EXPECT_EQ(copy.rfind(runtime.path + "/vorla-edit-", 0), 0u) << copy;
    EXPECT_NE(read_file(copy).find("e = [sx01:bad \\q]\n"), std::string::npos) << copy;
    remove_file(copy);
    remove_folder(copy.substr(0, copy.rfind('/')));
  }

  // The file changed by another program while it was edited: edit says
  // that the file is what that program left, without the edits, and keeps
  // the edited copy when asked.
  {
    const std::string was = read_file(file);
    run_result meddled = edit("meddle", "--keep-on-error");
    EXPECT_EQ(meddled.status, 2) << meddled.err;
    EXPECT_TRUE(read_file(file) == was + "z = 1\n");
    const std::string kept = "; the edited copy is kept as ";
    EXPECT_NE(meddled.err.find(file + ": changed while being edited (written, replaced or removed by another "
                                      "program); " + file + " is as that program left it, without your edits" + kept),
              std::string::npos)
        << meddled.err;
    const size_t at = meddled.err.find(kept);
    ASSERT_NE(at, std::string::npos) << meddled.err;
    const std::string copy = meddled.err.substr(at + kept.size(), meddled.err.size() - 1 - at - kept.size());
    EXPECT_NE(read_file(copy).find("e = [sx01:mine]\n"), std::string::npos) << copy;
    remove_file(copy);
    remove_folder(copy.substr(0, copy.rfind('/')));
    write_file(file, was);
  }

  // A text too long for a token is refused in edit's words: edit takes no
  // --cut, so it does not point to it.
  // A "]" typed in a text, which seal would end the text at, leaving the
  // rest in the clear: not written back, the copy kept when asked.
  {
    const std::string was = read_file(file);
    run_result bracket = edit("bracket", "--keep-on-error");
    EXPECT_EQ(bracket.status, 2) << bracket.err;
    EXPECT_NE(bracket.err.find(" (the edited copy):5:5: a ']' follows the marked text on its line"), std::string::npos)
        << bracket.err;
    EXPECT_NE(bracket.err.find(file + " is as it was; the edited copy is kept as "), std::string::npos) << bracket.err;
    EXPECT_TRUE(read_file(file) == was);
    const std::string kept = bracket.err.substr(bracket.err.find("kept as ") + 8);
    const std::string copy = kept.substr(0, kept.find('\n'));
    EXPECT_NE(read_file(copy).find("e = [sx01:pa]ss]"), std::string::npos) << copy;
    remove_file(copy);
    remove_folder(copy.substr(0, copy.rfind('/')));
  }

  run_result too_long = edit("long");
  EXPECT_EQ(too_long.status, 2) << too_long.err;
  EXPECT_NE(too_long.err.find("vorla-host: edit: " + file +
                              " (the edited copy):5:5: 33 bytes, more than the 32 a token holds; " + file +
                              " is as it was\n"),
            std::string::npos)
      << too_long.err;

  // Whatever the editor made beside the copy goes with it: the folder is
  // left empty, and gone.
  run_result backed_up = edit("backup");
  EXPECT_EQ(backed_up.status, 0) << backed_up.err;
  EXPECT_TRUE(left_in(runtime.path).empty()) << "the editor's backup and swap file are left";
  EXPECT_EQ(backed_up.err.find("is left"), std::string::npos) << backed_up.err;
  const std::string after_backup = read_file(file);
  EXPECT_NE(after_backup, before);
  EXPECT_EQ(after_backup.rfind("a = ", 0), 0u) << "the link to FILE was followed";

  // A link in place of the copy is not read as the edited text, nor written
  // through: the file and the link's target stay as they were.
  const std::string victim = folder.add("victim", "precious\n");
  run_result linked_copy = edit("link", "", victim);
  EXPECT_EQ(linked_copy.status, 2) << linked_copy.err;
  EXPECT_NE(linked_copy.err.find("was replaced by a link"), std::string::npos) << linked_copy.err;
  EXPECT_TRUE(read_file(file) == after_backup);
  EXPECT_EQ(read_file(victim), "precious\n");
  EXPECT_TRUE(left_in(runtime.path).empty());
  ASSERT_TRUE(write_file(file, before));

  // Without XDG_RUNTIME_DIR the copy is in memory still, in /dev/shm, not
  // beside the file.
  struct stat shm;
  if (stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode) && access("/dev/shm", W_OK) == 0) {
    remove_file(log);
    run_result no_runtime = run_program(
        "/bin/sh", {"-c", "unset XDG_RUNTIME_DIR; EDIT_DOES=nothing VISUAL=\"$2\" exec \"$0\" edit \"$1\"",
                    beside("vorla-host"), file, editor},
        "");
    EXPECT_EQ(no_runtime.status, 0) << no_runtime.err;
    EXPECT_EQ(read_file(log).rfind("/dev/shm/vorla-edit-", 0), 0u) << read_file(log);
  }

  // Stopped while the editor runs: the editor is ended at once, not waited
  // for through its 30 s; the copy goes, the file stays. The log of earlier
  // runs goes first, so the stop comes once this editor has started.
  remove_file(log);
  const auto start = std::chrono::steady_clock::now();
  run_result stopped = run_program(
      "/bin/sh",
      {"-c", "EDIT_DOES=wait XDG_RUNTIME_DIR=\"$3\" VISUAL=\"$2\" \"$0\" edit \"$1\" & p=$!; "
             "while [ ! -s \"$4\" ]; do sleep 0.05; done; kill -TERM $p; wait $p",
       beside("vorla-host"), file, editor, runtime.path, log},
      "");
  EXPECT_EQ(stopped.status, 143) << stopped.err;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << "waited for the editor";
  EXPECT_TRUE(read_file(file) == before);
  EXPECT_TRUE(left_in(runtime.path).empty()) << "the copy is removed on a stop too";

  // Vim and Neovim, by name or as what "vi" links to, are started without
  // swap, backup and undo files and without ~/.viminfo, whatever a vimrc
  // set; nano without its startup files; Emacs without backups, auto-saves
  // and saved history, after its init file; other editors as they are.
  {
    const std::string args_log = folder.path + "/args.log";
    folder.files.push_back(args_log);
    const std::string vim = folder.add("vim.basic", "#!/bin/sh\necho \"$*\" > " + args_log + "\n");
    ASSERT_EQ(chmod(vim.c_str(), 0700), 0);
    const std::string vi = folder.path + "/vi";
    ASSERT_EQ(symlink("vim.basic", vi.c_str()), 0);
    folder.files.push_back(vi);
    const std::string plain = folder.add("plain-editor", "#!/bin/sh\necho \"$*\" > " + args_log + "\n");
    ASSERT_EQ(chmod(plain.c_str(), 0700), 0);
    const std::string quiet = "-n -i NONE -c set viminfo= noswapfile nobackup nowritebackup noundofile ";
    const std::string nano = folder.add("nano", "#!/bin/sh\necho \"$*\" > " + args_log + "\n");
    const std::string emacs = folder.add("emacs-nox", "#!/bin/sh\necho \"$*\" > " + args_log + "\n");
    for (const std::string& e : {nano, emacs}) ASSERT_EQ(chmod(e.c_str(), 0700), 0);
    const std::string emacs_quiet =
        "--eval (progn (setq make-backup-files nil backup-inhibited t auto-save-default nil "
        "auto-save-list-file-prefix nil auto-save-list-file-name nil create-lockfiles nil) "
        "(when (bound-and-true-p savehist-mode) (savehist-mode -1))) ";
    for (const auto& c : {std::make_pair(vi, quiet), std::make_pair(std::string("vi"), quiet),
                          std::make_pair(std::string("nano"), std::string("--ignorercfiles ")),
                          std::make_pair(emacs + " -nw", "-nw " + emacs_quiet),
                          std::make_pair(plain, std::string())}) {
      remove_file(args_log);
      run_result started = run_program(
          "/bin/sh",
          {"-c", "PATH=\"$4:$PATH\" XDG_RUNTIME_DIR=\"$3\" VISUAL=\"$2\" exec \"$0\" edit \"$1\"",
           beside("vorla-host"), file, c.first, runtime.path, folder.path},
          "");
      EXPECT_EQ(started.status, 0) << c.first << "\n" << started.err;
      const std::string args = read_file(args_log);
      EXPECT_EQ(args.substr(0, args.find(runtime.path)), c.second) << c.first << ": " << args;
    }
  }

  // XDG_RUNTIME_DIR holds the copy only as the user's own, closed to
  // others: one that others may enter is passed over.
  {
    ASSERT_EQ(chmod(runtime.path.c_str(), 0755), 0);
    remove_file(log);
    run_result open_runtime = edit("nothing");
    ASSERT_EQ(chmod(runtime.path.c_str(), 0700), 0);
    EXPECT_EQ(open_runtime.status, 0) << open_runtime.err;
    EXPECT_NE(read_file(log).rfind("/", 0), std::string::npos);
    EXPECT_NE(read_file(log).rfind(runtime.path, 0), 0u) << "the copy went in a folder others may enter";
    // Nor one on a disk, however private: the copy goes to memory still.
    scratch_folder on_disk{temporary_path("disk-runtime"), {}};
    ASSERT_TRUE(make_folder(on_disk.path));
    ASSERT_EQ(chmod(on_disk.path.c_str(), 0700), 0);
    remove_file(log);
    run_result disk = run_program(
        "/bin/sh", {"-c", "EDIT_DOES=nothing XDG_RUNTIME_DIR=\"$3\" VISUAL=\"$2\" exec \"$0\" edit \"$1\"",
                    beside("vorla-host"), file, editor, on_disk.path},
        "");
    EXPECT_EQ(disk.status, 0) << disk.err;
    EXPECT_EQ(read_file(log).rfind("/dev/shm/vorla-edit-", 0), 0u) << read_file(log);
    EXPECT_TRUE(left_in(on_disk.path).empty());
  }

  // A copy that a killed edit left is named by the next view and edit of
  // that file, not of another.
  {
    remove_file(log);
    run_result killed = run_program(
        "/bin/sh",
        {"-c", "EDIT_DOES=wait XDG_RUNTIME_DIR=\"$3\" VISUAL=\"$2\" \"$0\" edit \"$1\" & p=$!; "
               "while [ ! -s \"$4\" ]; do sleep 0.05; done; kill -KILL $p; wait $p",
         beside("vorla-host"), file, editor, runtime.path, log},
        "");
    EXPECT_EQ(killed.status, 128 + SIGKILL);
    const std::string copy = read_file(log).substr(0, read_file(log).find(' '));
    const std::string left = copy.substr(0, copy.rfind('/'));
    ASSERT_EQ(left_in(runtime.path), std::vector<std::string>{left.substr(left.rfind('/') + 1)});
    // Under such names, what another user made, a link to a folder of ours,
    // and a folder others may enter: none is an edit's of ours, none named.
    const std::string stem = left.substr(0, left.size() - 6);
    const std::string others = stem + "AAAAAA", linked_name = stem + "BBBBBB", open_folder = stem + "CCCCCC";
    ASSERT_TRUE(make_folder(others));
    ASSERT_EQ(chmod(others.c_str(), 0700), 0);
    struct passwd* nobody = getpwnam("nobody");
    const bool other_user = geteuid() == 0 && nobody != nullptr;
    if (other_user) {
      ASSERT_EQ(chown(others.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    ASSERT_EQ(symlink(folder.path.c_str(), linked_name.c_str()), 0);
    ASSERT_TRUE(make_folder(open_folder));
    ASSERT_EQ(chmod(open_folder.c_str(), 0755), 0);
    const std::string other = folder.add("other.ini", "x\n");
    for (const char* command : {"view", "edit"}) {
      const bool view = std::string(command) == "view";
      run_result next = run_program(
          "/bin/sh",
          {"-c", "EDIT_DOES=nothing XDG_RUNTIME_DIR=\"$3\" VISUAL=\"$2\" exec \"$0\" \"$4\" \"$1\" $5",
           beside("vorla-host"), file, editor, runtime.path, command, view ? other : ""},
          "");
      // view: the other key's token in the file is left, as always.
      EXPECT_EQ(next.status, view ? 1 : 0) << command << "\n" << next.err;
      const std::string said = std::string("vorla-host: ") + command + ": " + file + ": " + left +
                               " is left by an edit of it that did not end (a crash, kill -9) and may hold its "
                               "texts in the clear: remove it and what it holds\n";
      EXPECT_NE(next.err.find(said), std::string::npos) << command << "\n" << next.err;
      EXPECT_EQ(next.err.find(other + ": "), std::string::npos) << command << "\n" << next.err;
      for (const std::string& not_ours : {other_user ? others : linked_name, linked_name, open_folder}) {
        EXPECT_EQ(next.err.find(not_ours), std::string::npos) << command << "\n" << next.err;
      }
    }
    EXPECT_TRUE(read_file(copy).find("[sx01:") != std::string::npos) << "the left copy is left as it was";
    remove_file(copy);
    remove_folder(left);
    for (const std::string& made : {others, open_folder}) remove_folder(made);
    remove_file(linked_name);
    struct stat target;
    EXPECT_EQ(stat(folder.path.c_str(), &target), 0) << "the folder a link pointed at is gone";
    // The editor of the killed edit sleeps on: it is stopped here.
    run_program("/usr/bin/pkill", {"-f", editor + " " + copy}, "");
  }

  // The editor has the terminal while it runs: it reads what is typed.
  {
    std::string screen;
    const std::string hello = read_file(file);
    write_file(file, "a = " + encode_all({"hello"})[0] + "\n");
    const int status = run_on_terminal(
        {"/bin/sh", "-c", "EDIT_DOES=ask XDG_RUNTIME_DIR=\"$3\" VISUAL=\"$2\" exec \"$0\" edit \"$1\"",
         beside("vorla-host"), file, editor, runtime.path},
        {"typed"}, &screen);
    EXPECT_EQ(status, 0) << screen;
    EXPECT_TRUE(read_file(file) == "a = " + encode_all({"typed"})[0] + "\n") << screen;
    EXPECT_TRUE(left_in(runtime.path).empty());
    write_file(file, hello);
  }

  // A hangup (the terminal closed) reaches the editor too, and edit waits
  // for it to end (a bounded time, then SIGKILL) before it empties the
  // folder: what the editor writes on its way out goes with the copy.
  for (const char* does : {"hangup", "deaf"}) {
    remove_file(log);
    const auto began = std::chrono::steady_clock::now();
    run_result hung_up = run_program(
        "/bin/sh",
        {"-c", "EDIT_DOES=\"$5\" XDG_RUNTIME_DIR=\"$3\" VISUAL=\"$2\" \"$0\" edit \"$1\" & p=$!; "
               "while [ ! -s \"$4\" ]; do sleep 0.05; done; kill -HUP $p; wait $p",
         beside("vorla-host"), file, editor, runtime.path, log, does},
        "");
    EXPECT_EQ(hung_up.status, 129) << does << "\n" << hung_up.err;
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20)) << does;
    const std::vector<std::string> seen_lines = lines(read_file(log));
    if (std::string(does) == "hangup") {
      EXPECT_TRUE(!seen_lines.empty() && seen_lines.back() == "ended") << "edit ended before its editor\n"
                                                                       << read_file(log);
    } else {
      ASSERT_EQ(seen_lines.size(), 2u) << read_file(log);
      const pid_t deaf = pid_t(atoi(seen_lines[1].c_str()));
      bool gone = false;
      for (int i = 0; i < 50 && !gone; i++) {
        gone = kill(deaf, 0) != 0;
        if (!gone) usleep(20000);
      }
      EXPECT_TRUE(gone) << "an editor deaf to the hangup still runs";
      if (!gone) kill(deaf, SIGKILL);
    }
    EXPECT_TRUE(read_file(file) == before) << does;
    EXPECT_TRUE(left_in(runtime.path).empty()) << does << ": the swap file written on the way out is left";
  }
}

// process_state is the state letter of /proc/PID/stat ('T' for stopped),
// or 0 when the process is gone.
char process_state(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// Editors that misbehave: each is run by edit on a file whose name has a
// space, and what edit makes of how it ended is checked: a crash, a stop,
// an empty VISUAL, a change behind edit's back that only the change time
// shows, a copy swapped for a second name of another file, and a runtime
// folder open to others by a single bit.
TEST(Edit, EditorsThatCrashStopOrMeddleAreSeenForWhatTheyDid) {
  scratch_folder folder{temporary_path("edit-jobs"), {}};
  ASSERT_TRUE(make_folder(folder.path));
  scratch_folder runtime{memory_path("runtime"), {}};
  ASSERT_TRUE(make_folder(runtime.path));
  const std::string content = "key = " + encode_all({"hello"})[0] + "\n";
  const std::string file = folder.add("my notes.ini", content);
  const std::string log = folder.path + "/editor.log";
  folder.files.push_back(log);
  // On the runtime folder's file system, where a second name can be made.
  scratch_folder elsewhere{memory_path("elsewhere"), {}};
  ASSERT_TRUE(make_folder(elsewhere.path));
  const std::string other = elsewhere.add("other.ini", "secret = [sx01:not yours]\n");
  const std::string reference = folder.path + "/reference";
  folder.files.push_back(reference);
  const std::string editor = folder.add("editor.sh",
      "#!/bin/sh\n"
      "echo \"$$ $1\" > " + log + "\n"
      "case \"$EDIT_DOES\" in\n"
      "  crash) sed -i 's/hello/half done/' \"$1\"; kill -SEGV $$ ;;\n"
      // As Vim on Ctrl-Z: its whole process group stopped.
      "  stop) kill -TSTP 0; sed -i 's/hello/after a stop/' \"$1\" ;;\n"
      // Same size, and the modification time put back: only ctime moves.
      "  meddle) touch -r '" + file + "' '" + reference + "'; printf K | dd of='" + file +
          "' bs=1 conv=notrunc 2>/dev/null; touch -r '" + reference + "' '" + file +
          "'; sed -i 's/hello/mine/' \"$1\" ;;\n"
      "  relink) rm \"$1\"; ln '" + other + "' \"$1\" ;;\n"
      "  *) sed -i 's/hello/changed/' \"$1\" ;;\n"
      "esac\n");
  ASSERT_EQ(chmod(editor.c_str(), 0700), 0);
  const std::string tool = beside("vorla-host");
  // edit_command is the shell line that runs edit with the editor set so.
  auto edit_command = [&](const std::string& does, const std::string& visual, const std::string& runtime_dir) {
    return "EDIT_DOES='" + does + "' XDG_RUNTIME_DIR='" + runtime_dir + "' VISUAL='" + visual + "' EDITOR='" + editor +
           "' exec '" + tool + "' edit '" + file + "'";
  };
  auto edit = [&](const std::string& does, const std::string& visual = "", const std::string& runtime_dir = "") {
    return run_program("/bin/sh", {"-c", edit_command(does, visual, runtime_dir.empty() ? runtime.path : runtime_dir)},
                       "");
  };
  auto reset = [&] { ASSERT_TRUE(write_file(file, content)); };

  // Ended by a signal: no exit status, and nothing it left is sealed.
  run_result r = edit("crash");
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("the editor (" + editor + ") was killed by SIGSEGV; " + file + " is as it was"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(read_file(file) == content);
  EXPECT_TRUE(left_in(runtime.path).empty());

  // An empty VISUAL is no editor: EDITOR's runs, and the name with a space
  // reaches it as one argument.
  r = edit("change", "");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_file(file) == "key = " + encode_all({"changed"})[0] + "\n") << read_file(file);
  EXPECT_NE(read_file(log).find("/my notes.ini\n"), std::string::npos) << read_file(log);
  reset();

  // Another program's change that keeps the size and the modification
  // time: the change time shows it, and FILE stays as it left it.
  r = edit("meddle");
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("changed while being edited"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(file).compare(0, 1, "K"), 0) << read_file(file);
  reset();

  // The copy swapped for a second name of another file: that file is not
  // read as the edit, nor overwritten as the copy.
  r = edit("relink");
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("was replaced by a link or by no file of its own"), std::string::npos) << r.err;
  EXPECT_TRUE(read_file(file) == content);
  EXPECT_TRUE(read_file(other) == "secret = [sx01:not yours]\n") << hex(read_file(other));

  // A runtime folder open to the group or others by any one bit is not
  // used for the copy; one closed to them is.
  for (mode_t mode : {0700, 0710, 0701, 0740, 0704, 0720, 0702}) {
    ASSERT_EQ(chmod(runtime.path.c_str(), mode), 0);
    r = edit("change");
    EXPECT_EQ(r.status, 0) << r.err;
    const bool used = read_file(log).find(" " + runtime.path + "/") != std::string::npos;
    EXPECT_EQ(used, mode == 0700) << std::oct << mode << ": " << read_file(log);
    reset();
  }
  ASSERT_EQ(chmod(runtime.path.c_str(), 0700), 0);

  // An editor that stops itself: edit stops with it, the copy still there,
  // and when continued lets it go on and seals what it did.
  pid_t child = fork();
  if (child == 0) {
    // A group of its own whose parent is in another one of the session, as
    // a shell's job: a stop of a group none of whose parents are in the
    // session would be discarded.
    setpgid(0, 0);
    execl("/bin/sh", "sh", "-c", (edit_command("stop", "", runtime.path) + " 2>/dev/null").c_str(), (char*)nullptr);
    _exit(127);
  }
  ASSERT_GT(child, 0);
  pid_t editor_pid = 0;
  for (int i = 0; i < 500 && (editor_pid == 0 || process_state(editor_pid) != 'T' || process_state(child) != 'T');
       i++) {
    editor_pid = pid_t(atoi(read_file(log).c_str()));
    usleep(10000);
  }
  EXPECT_EQ(process_state(editor_pid), 'T') << "the editor did not stop";
  EXPECT_EQ(process_state(child), 'T') << "edit did not stop with its editor";
  EXPECT_FALSE(left_in(runtime.path).empty()) << "the copy went while its editor lives";
  kill(child, SIGCONT);
  int status = 0;
  pid_t got = 0;
  for (int i = 0; i < 500 && (got = waitpid(child, &status, WNOHANG)) == 0; i++) usleep(10000);
  if (got != child) {
    kill(-editor_pid, SIGKILL);
    kill(editor_pid, SIGKILL);
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "edit did not end once continued";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(read_file(file) == "key = " + encode_all({"after a stop"})[0] + "\n") << read_file(file);
  EXPECT_TRUE(left_in(runtime.path).empty());
}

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

// prompt_terminal runs encode --prompt on a pseudo-terminal as a shell with
// job control runs it: in a process group of its own in the foreground, the
// shell waiting. When the prompt stops, the shell takes the terminal back
// and waits to be told: 'f' is fg (the terminal given back, then SIGCONT),
// 'k' is kill %1 (SIGTERM and SIGCONT to the stopped job, which stays in the
// background). After the prompt, the shell reads the next line as it would
// read its next command, and shows it with the prompt's status.
struct prompt_terminal {
  int master = -1;
  int told = -1;   // what the shell is told to do
  pid_t shell = -1;
  pid_t job = -1;  // the prompt's process and group
  std::string screen;

  // start runs the tool with args as the shell's foreground job; with
  // tostop set, a process of the background that writes to the terminal is
  // stopped, as stty tostop makes it.
  bool start(const std::vector<std::string>& args = {"encode", "--prompt"}, bool tostop = false) {
    int ends[2], orders[2];
    if (pipe(ends) != 0 || pipe(orders) != 0) return false;
    shell = forkpty(&master, nullptr, nullptr, nullptr);
    if (shell < 0) return false;
    if (shell == 0) {
      close(ends[0]);
      close(orders[1]);
      termios settings{};
      if (tostop && tcgetattr(0, &settings) == 0) {
        settings.c_lflag |= TOSTOP;
        tcsetattr(0, TCSANOW, &settings);
      }
      for (int s : {SIGALRM, SIGHUP, SIGINT, SIGPIPE, SIGQUIT, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU}) signal(s, SIG_IGN);
      const pid_t prompt = fork();
      if (prompt == 0) {
        setpgid(0, 0);
        tcsetpgrp(0, getpid());
        for (int s : {SIGALRM, SIGHUP, SIGINT, SIGPIPE, SIGQUIT, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU}) signal(s, SIG_DFL);
        const std::string tool = beside("vorla-host");
        std::vector<char*> argv = {const_cast<char*>(tool.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(tool.c_str(), argv.data());
        _exit(127);
      }
      setpgid(prompt, prompt);
      if (write(ends[1], &prompt, sizeof prompt) != ssize_t(sizeof prompt)) _exit(127);
      int status = 0;
      for (;;) {
        if (waitpid(prompt, &status, WUNTRACED) < 0) {
          if (errno == EINTR) continue;
          _exit(127);
        }
        if (!WIFSTOPPED(status)) break;
        tcsetpgrp(0, getpgrp());
        printf("[stopped]\n");
        fflush(stdout);
        char order = 0;
        if (read(orders[0], &order, 1) != 1) _exit(127);
        if (order == 'f') tcsetpgrp(0, prompt);
        if (order == 'k') kill(-prompt, SIGTERM);
        kill(-prompt, SIGCONT);
      }
      tcsetpgrp(0, getpgrp());
      char rest[256] = "";
      if (fgets(rest, sizeof rest, stdin) != nullptr) rest[strcspn(rest, "\n")] = '\0';
      printf("status:%d left:[%s]\n", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), rest);
      fflush(stdout);
      _exit(0);
    }
    close(ends[1]);
    close(orders[0]);
    told = orders[1];
    const bool known = read(ends[0], &job, sizeof job) == ssize_t(sizeof job);
    close(ends[0]);
    return known;
  }
  void tell(char order) { ASSERT_EQ(write(told, &order, 1), 1); }
  // read takes what the terminal shows until it holds text (or 10 s pass).
  bool read_until(const std::string& text) {
    char piece[4096];
    for (int i = 0; i < 200 && screen.find(text) == std::string::npos; i++) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 50) > 0) {
        ssize_t n = read(master, piece, sizeof piece);
        if (n <= 0) break;
        screen.append(piece, size_t(n));
      }
    }
    return screen.find(text) != std::string::npos;
  }
  void type(const std::string& keys) { ASSERT_EQ(write(master, keys.data(), keys.size()), ssize_t(keys.size())); }
  bool echoes() {
    termios t{};
    return tcgetattr(master, &t) == 0 && (t.c_lflag & ECHO) != 0;
  }
  ~prompt_terminal() {
    if (told >= 0) close(told);
    if (job > 0) kill(job, SIGKILL);
    if (shell > 0) {
      kill(shell, SIGKILL);
      waitpid(shell, nullptr, 0);
    }
    if (master >= 0) close(master);
  }
};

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

// The editor holds the terminal while it runs, and edit takes it back when
// it is done: with stty tostop, a tool left in the background would be
// stopped at its last line, and the shell would never see it end.
TEST(Edit, TakesTheTerminalBackFromItsEditor) {
  scratch_folder folder{temporary_path("edit-terminal"), {}};
  ASSERT_TRUE(make_folder(folder.path));
  const std::string file = folder.add("app.ini", "a = " + encode_all({"x"})[0] + "\n");
  const std::string editor = folder.add("editor.sh", "#!/bin/sh\nsed -i 's/:x]/:y]/' \"$1\"\n");
  ASSERT_EQ(chmod(editor.c_str(), 0700), 0);
  setenv("VISUAL", editor.c_str(), 1);
  prompt_terminal t;
  const bool started = t.start({"edit", file}, true);
  unsetenv("VISUAL");
  ASSERT_TRUE(started);
  t.type("\n");
  EXPECT_TRUE(t.read_until("left:[")) << t.screen;
  EXPECT_NE(t.screen.find("vorla-host: edit: changed " + file), std::string::npos) << t.screen;
  EXPECT_NE(t.screen.find("status:0"), std::string::npos) << t.screen;
  EXPECT_TRUE(read_file(file) == "a = " + encode_all({"y"})[0] + "\n") << read_file(file);
}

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
