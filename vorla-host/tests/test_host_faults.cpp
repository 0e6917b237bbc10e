// vorla-host against what goes wrong around it: bad arguments and paths,
// lines out of bounds, streams that fail or close, a stop while it waits.
#include "host_support.h"

namespace {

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


// Each failure is said once, as it happens or at the end, never both: in
// words and as a JSON failure record, among files that go on after it.
TEST(Faults, EachFailureIsSaidOnce) {
  scratch_folder folder{temporary_path("said-once"), {}};
  ASSERT_TRUE(make_folder(folder.path));
  const std::string token = encode_all({"said once"})[0];
  const std::string good = folder.add("good.ini", "a=" + token + "\n");
  const std::string marked = folder.add("marked.ini", "a=[sx01:x]\n");
  const std::string bad_mark = folder.add("bad-mark.ini", "a=[sx01:pa]ss]\n");
  const std::string missing = folder.path + scratch_folder::separator + "missing.ini";
  const struct {
    std::vector<std::string> args;
    std::string input;
    std::string failure;  // its words, found once
  } runs[] = {
      {{"rekey", "--from", module_file(), "--to", other_module(), missing, good}, "", missing + ": does not exist"},
      {{"rekey", "--check", "--from", module_file(), "--to", other_module(), good, missing}, "", missing + ": does not exist"},
      {{"view", missing, good}, "", missing + ": does not exist"},
      {{"view", "--check", good, missing}, "", missing + ": does not exist"},
      {{"seal", bad_mark, marked}, "", bad_mark + ":1:3: a ']' follows"},
      {{"seal", "--check", marked, bad_mark}, "", bad_mark + ":1:3: a ']' follows"},
      {{"edit", missing}, "", missing + ": does not exist"},
      {{"encode", "a", std::string(40, 'x'), "b"}, "", "argument 2: 40 bytes"},
      {{"encode"}, "a\n" + std::string(40, 'x') + "\nb\n", "standard input, line 2: 40 bytes"},
  };
  for (const auto& run : runs) {
    for (const bool json : {false, true}) {
      std::vector<std::string> args = run.args;
      if (json) args.insert(args.begin(), {"--report", "json"});
      run_result r = host(args, run.input);
      EXPECT_EQ(r.status, 2) << describe(args) << "\n" << r.err;
      std::string words = run.failure;
      // JSON doubles a Windows name's backslashes.
      for (size_t at = 0; json && (at = words.find('\\', at)) != std::string::npos; at += 2) words.insert(at, "\\");
      size_t said = 0;
      for (size_t at = r.err.find(words); at != std::string::npos; at = r.err.find(words, at + 1)) said++;
      EXPECT_EQ(said, 1u) << describe(args) << "\n" << r.err;
      EXPECT_EQ(r.err.find("vorla-host: \n"), std::string::npos) << describe(args) << ": a failure without words\n" << r.err;
    }
  }
#if !defined(_WIN32) && !defined(VORLA_EMULATOR) && !VORLA_SANITIZED
  // A stop is said once: by the summary, or where the file was at hand.
  const std::string sealed = folder.add("sealed.ini", "b=" + token + "\n");
  const std::vector<std::string> stops[] = {
      {"rekey", "--from", module_file(), "--to", other_module(), good},
      {"rekey", "--from", module_file(), "--to", other_module(), good, sealed},
      {"seal", marked},
      {"seal", marked, good},
  };
  for (const auto& stop : stops) {
    for (const bool json : {false, true}) {
      ASSERT_TRUE(write_file(marked, "a=[sx01:x]\n"));
      ASSERT_TRUE(write_file(good, "a=" + token + "\n"));
      ASSERT_TRUE(write_file(sealed, "b=" + token + "\n"));
      std::vector<std::string> args = {"-c", "LD_PRELOAD=\"$0\" VORLA_ON_FSYNC=signal:15 exec \"$@\"",
                                       beside("vorla_call_log.so"), beside("vorla-host")};
      if (json) args.insert(args.end(), {"--report", "json"});
      args.insert(args.end(), stop.begin(), stop.end());
      run_result r = run_program("/bin/sh", args, "");
      EXPECT_EQ(r.status, 143) << describe(args) << "\n" << r.err;
      size_t said = 0;
      for (const std::string& line : lines(r.err)) said += line.find("stopped") != std::string::npos;
      EXPECT_EQ(said, 1u) << describe(args) << "\n" << r.err;
      EXPECT_EQ(r.err.find("vorla-host: \n"), std::string::npos) << describe(args) << "\n" << r.err;
    }
  }
#endif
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

#endif

#if !defined(_WIN32)
#if !defined(VORLA_EMULATOR)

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

#endif
#endif

#if !defined(_WIN32)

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

#endif

#if !defined(_WIN32)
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

// Out of memory, a command ends in words with exit status 2, and edit's
// copy in the clear goes with it: it used to abort (exit 134) and leave the
// copy for the next run to name.
TEST(Faults, OutOfMemoryEndsInWordsAndLeavesNoCopy) {
  scratch_folder folder{temporary_path("memory"), {}};
  scratch_folder runtime{memory_path("runtime"), {}};
  ASSERT_TRUE(make_folder(folder.path));
  ASSERT_TRUE(make_folder(runtime.path));
  const std::string line = "k=" + encode_all({"hello"})[0] + "\n";
  std::string content;
  content.reserve(600000 * line.size());
  for (int i = 0; i < 600000; i++) content += line;  // some 35 MB, three copies past the limit
  const std::string file = folder.add("big.ini", content);
  const std::string editor = folder.add("editor.sh", "#!/bin/sh\necho 'x = [sx01:new]' >> \"$1\"\n");
  ASSERT_EQ(chmod(editor.c_str(), 0700), 0);
  const run_result r = run_program(
      "/bin/sh", {"-c", "ulimit -v 100000 && XDG_RUNTIME_DIR=\"$3\" VISUAL=\"$2\" exec \"$0\" edit \"$1\"",
                  beside("vorla-host"), file, editor, runtime.path},
      "");
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("vorla-host: edit: out of memory: the system gave no more"), std::string::npos) << r.err;
  EXPECT_TRUE(left_in(runtime.path).empty()) << "the copy is removed";
  EXPECT_TRUE(read_file(file) == content);
}

#endif
#endif

}  // namespace
