// What vorla-host says and decides in-process, by table: a failure in words
// and its exit status, a command's options read, a temporary file's name.
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "file_scan.h"
#include "files.h"
#include "messages.h"
#include "commands.h"
#include "options.h"
#include "left_copies.h"

namespace {

failure placed(failure f, const char* command, const char* subject, uint64_t line, uint64_t column) {
  words_of(&f).command = command;
  words_of(&f).subject = subject;
  f.line = line;
  f.column = column;
  return f;
}

TEST(Messages, FailureTextPutsEachPartInItsPlace) {
  const struct {
    failure f;
    std::string said;
  } cases[] = {
      {placed(fail(failure_check, "left as it is", {}, "; the file is as it was"), "rekey", "a.ini", 3, 5),
       "rekey: a.ini:3:5: left as it is; the file is as it was"},
      {placed(fail(failure_file, "cannot open", errno_cause(EACCES)), "view", "b.ini", 0, 7),
       "view: b.ini: cannot open: Permission denied"},
      {placed(fail(failure_usage, "no TEXT given"), "", "", 0, 0), "no TEXT given"},
      {placed(fail(failure_input, "not UTF-8"), "", "-", 2, 1), "-:2:1: not UTF-8"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_text(c.f), c.said);
}

TEST(Messages, ExitStatusByKind) {
  const struct {
    failure_kind kind;
    int status;
  } cases[] = {
      {failure_none, 0},  {failure_check, 1}, {failure_module, 1},  {failure_usage, 2},
      {failure_input, 2}, {failure_output, 2}, {failure_file, 2}, {failure_binding, 2},
  };
  for (const auto& c : cases) {
    failure f;
    f.kind = c.kind;
    EXPECT_EQ(exit_status(f), c.status) << c.kind;
  }
  EXPECT_EQ(exit_status(stopped(SIGINT)), 128 + SIGINT);
  EXPECT_EQ(exit_status(stopped_by(SIGTERM)), 128 + SIGTERM);
  EXPECT_EQ(exit_status(during_stop(SIGINT, fail(failure_file, "not replaced"))), 128 + SIGINT);
  EXPECT_EQ(exit_status(during_stop(0, fail(failure_file, "not replaced"))), 2);
}

// What each help says of the statuses comes from the one table: only the
// statuses a command ends with, in order, wrapped between words (never in
// "128 + N") within the help's width.
TEST(Messages, ExitStatusHelpFromTheTable) {
  const struct {
    exit_words words;
    std::string said;
  } cases[] = {
      {{"done", nullptr, "an error", nullptr}, "\nexit status: 0 done; 2 an error.\n"},
      {{"done", "some left", "an error", ""}, "\nexit status: 0 done; 1 some left; 2 an error; 128 + N stopped by signal N.\n"},
      {{"done", nullptr, "an error", "(rekey)"}, "\nexit status: 0 done; 2 an error; 128 + N stopped by signal N (rekey).\n"},
      {{"every token found was rekeyed", "some were left", "an error (a missing, refused or unwritable file)", ""},
       "\nexit status: 0 every token found was rekeyed; 1 some were left; 2 an error (a\n"
       "missing, refused or unwritable file); 128 + N stopped by signal N.\n"},
      {{"done", "a check failed", "an error of many words that go on and on to the end of", ""},
       "\nexit status: 0 done; 1 a check failed; 2 an error of many words that go on and\n"
       "on to the end of; 128 + N stopped by signal N.\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(exit_status_help(c.words), c.said);
  const std::string help = exit_status_help({"every token shown as its text, every one of them at all", "x", "y", ""});
  for (size_t at = 0, end; at < help.size(); at = end + 1) {
    end = help.find('\n', at);
    EXPECT_LE(end - at, 78u) << help.substr(at, end - at);
  }
  EXPECT_NE(help.find("128 + N"), std::string::npos) << help;
}

// read_options over a command line, as main hands it to a command with
// a flag and a value option of its own.
const option_row test_rows[] = {{"-z", "--zero", nullptr, "a flag"}, {nullptr, "--from", "OLD", "a value"}};

struct read_case {
  std::vector<std::string> args;
  std::vector<std::string> operands;
  bool flag;
  std::string value;
  size_t literal_from;
  std::string error;  // the usage error's words, or empty
};

TEST(Options, ReadByTable) {
  const size_t none = size_t(-1);
  const read_case cases[] = {
      {{"a", "-", "b"}, {"a", "-", "b"}, false, "", none, ""},
      {{"-z", "a"}, {"a"}, true, "", none, ""},
      {{"--zero", "--from", "m.so", "a"}, {"a"}, true, "m.so", none, ""},
      {{"--from=m.so"}, {}, false, "m.so", none, ""},
      {{"a", "--", "-z", "--from"}, {"a", "-z", "--from"}, false, "", 1, ""},
      {{"--from"}, {}, false, "", none, "option --from needs OLD; see 'vorla-host test --help'"},
      {{"--from="}, {}, false, "", none, "option --from needs OLD; see 'vorla-host test --help'"},
      {{"--frob"}, {}, false, "", none, "unknown option '--frob'; see 'vorla-host test --help'"},
      {{"--module"}, {}, false, "", none, "option --module needs PATH; see 'vorla-host test --help'"},
  };
  for (const read_case& c : cases) {
    std::vector<std::string> words = {"vorla-host", "test"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    command_args args{int(argv.size()), argv.data(), 2, "test", "help of test\n", table_of(test_rows),
                      "", false, false, false};
    command_line line;
    output out{};
    const failure f = read_options(args, &line, &out);
    const std::string shown = words.size() > 2 ? words[2] : "";
    EXPECT_EQ(what_of(f), c.error) << shown;
    if (failed(f)) {
      EXPECT_EQ(f.kind, failure_usage) << shown;
      continue;
    }
    EXPECT_EQ(line.operands, c.operands) << shown;
    EXPECT_EQ(line.given[0], c.flag) << shown;
    EXPECT_EQ(line.given[1], !c.value.empty()) << shown;
    EXPECT_EQ(line.values[1], c.value) << shown;
    EXPECT_EQ(line.literal_from, c.literal_from) << shown;
    EXPECT_FALSE(line.answered) << shown;
  }
}

TEST(Options, HelpAndVersionAnswer) {
  for (const char* asked : {"--help", "-h", "--version", "-V"}) {
    std::vector<std::string> words = {"vorla-host", "test", "a", asked};
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    command_args args{int(argv.size()), argv.data(), 2, "test", "help of test\n", {}, "", false, false, false};
    command_line line;
    output out{};
    ASSERT_FALSE(failed(read_options(args, &line, &out))) << asked;
    EXPECT_TRUE(line.answered) << asked;
    const std::string written(out.buffer.get(), out.used);
    EXPECT_EQ(written.rfind(asked[1] == 'h' || asked[2] == 'h' ? "help of test" : "vorla-host ", 0), 0u) << written;
  }
}

// The option list of a help: names and values in one column as wide as the
// widest, every line of a row's help beside it.
TEST(Options, ListLinesUpEachRowsHelp) {
  const option_row rows[] = {
      {"-q", "--quiet", nullptr, "print only\nthe summary"},
      {nullptr, "--from", "OLD", "the module"},
  };
  EXPECT_EQ(option_list(table_of(rows)),
            "  -q, --quiet  print only\n"
            "               the summary\n"
            "  --from OLD   the module\n");
  EXPECT_EQ(option_list({}), "");
}

// Each command's usage lines name every option of its table: a row added
// is in the usage too.
TEST(Options, EachUsageNamesItsCommandsOptions) {
  for (const command* c : {&info_command, &encode_command, &decode_command, &verify_command, &call_command,
                           &rekey_command, &view_command, &seal_command, &edit_command}) {
    const std::string usage = std::string(c->usage).substr(0, std::string(c->usage).find("\n\n"));
    for (size_t r = 0; r < c->options.count; r++) {
      const option_row& row = c->options.rows[r];
      EXPECT_NE(usage.find(row.short_name != nullptr ? row.short_name : row.long_name), std::string::npos)
          << c->name << "'s usage lacks " << row.long_name;
    }
  }
}

// A file given under several paths is taken at its first; '-', a missing
// name and another file are each their own.
TEST(Files, EachFileTakenAtItsFirstName) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / ("vorla-first-names-" + std::to_string(std::random_device()()));
  fs::create_directories(folder / "sub");
  const std::string a = (folder / "a.ini").string(), b = (folder / "b.ini").string();
  std::ofstream(a) << "a";
  std::ofstream(b) << "b";
  const std::string a_again = (folder / "sub" / ".." / "a.ini").string();
  const std::string missing = (folder / "missing.ini").string();
  const std::vector<std::string> names = {a, b, a_again, "-", missing, "-", missing, b, a};
  EXPECT_EQ(first_names(names), (std::vector<size_t>{0, 1, 0, 3, 4, 5, 6, 1, 0}));
  fs::remove_all(folder);
}

// A temporary file's name is the file's own behind a dot, cut so that with
// its suffix it fits the longest name a folder takes, never in the middle of
// a UTF-8 sequence.
TEST(Files, TemporaryPrefixFitsAndKeepsUtf8Whole) {
  EXPECT_EQ(temporary_prefix("dir/app.ini"), ".app.ini.vorla-");
  EXPECT_EQ(temporary_prefix("app.ini"), ".app.ini.vorla-");
  const std::string long_ascii = temporary_prefix(std::string(300, 'a'));
  EXPECT_EQ(long_ascii.size() + 16, 255u) << long_ascii.size();
  std::string accents;
  for (int i = 0; i < 150; i++) accents += "\xc3\xa9";
  const std::string cut = temporary_prefix(accents);
  EXPECT_LE(cut.size() + 16, 255u);
  const std::string name = cut.substr(1, cut.size() - 1 - std::string(".vorla-").size());
  EXPECT_EQ(name.size() % 2, 0u) << "a sequence cut in two";
  EXPECT_EQ(name, accents.substr(0, name.size()));
}

// What an edit left is found by the next view or edit of the file however
// the path's case is typed, where the system compares names without case.
TEST(LeftCopies, FoundHoweverThePathIsCased) {
#if defined(_WIN32)
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("vorla-case-" + std::to_string(std::random_device{}()));
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  const std::string lower = folder.string() + "\\app.ini";
  std::string upper = lower;
  for (char& c : upper) c = char(toupper(static_cast<unsigned char>(c)));
  const std::filesystem::path left = folder / (".vorla-edit-" + edit_tag(lower) + "-1-1");
  ASSERT_TRUE(std::filesystem::create_directory(left));
  std::vector<std::string> said;
  const report_sink sink{&said, [](void* c, const std::string& line) { static_cast<std::vector<std::string>*>(c)->push_back(line); },
                         nullptr, nullptr, nullptr, nullptr};
  for (const std::string& typed : {lower, upper}) {
    said.clear();
    report_left_copies(sink, typed, typed);
    EXPECT_EQ(said.size(), 1u) << typed;
  }
  std::filesystem::remove_all(folder);
#else
  GTEST_SKIP() << "names are compared with their case here";
#endif
}

}  // namespace
