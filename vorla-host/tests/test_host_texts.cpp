// Texts as vorla-host takes and gives them end to end: in the escaped, hex
// and zero-terminated forms, typed at the prompt, and never left in the
// clear in a block given back.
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
      // A typed zero byte (Ctrl-@) would end the text there, unseen.
      {std::string("ab\0cd", 5), std::string("ab\0cd", 5), 2,
       "vorla-host: encode: --prompt: the text holds a zero byte, which would cut it short"},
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


// A text given on the command line at a terminal is said, once, to be
// there for every user to read, and --prompt named; from a script (input not
// a terminal), nothing is said.
TEST(Encode, TextOnTheCommandLineAtATerminalIsSaid) {
  const std::string said = "a TEXT on the command line can be read by every user of this machine";
  std::string screen;
  EXPECT_EQ(run_on_terminal({beside("vorla-host"), "encode", "first", "second"}, {}, &screen), 0) << screen;
  const size_t at = screen.find(said);
  EXPECT_NE(at, std::string::npos) << screen;
  EXPECT_EQ(screen.find(said, at + 1), std::string::npos) << screen;
  EXPECT_NE(screen.find("--prompt reads it at the terminal instead"), std::string::npos) << screen;
  EXPECT_EQ(lines(screen).size(), 3u) << screen;
  EXPECT_EQ(host({"encode", "first"}).err, "");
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
// A crash while texts are held leaves no core, whatever the core limit the
// user set: the process is not dumpable and lowers the limit to zero from
// its start, for the programs it starts too.
TEST(Secrets, NoCoreHoldsATextAfterACrash) {
  if (read_file("/proc/sys/kernel/core_pattern").rfind("core", 0) != 0) {
    GTEST_SKIP() << "cores go elsewhere than the crashed program's folder here";
  }
  scratch_folder folder{temporary_path("cores"), {}};
  ASSERT_TRUE(make_folder(folder.path));
  auto cores = [&] {
    std::vector<std::string> found;
    for (const std::string& name : left_in(folder.path)) {
      if (name.rfind("core", 0) == 0) found.push_back(name);
    }
    for (const std::string& name : found) remove_file(folder.path + "/" + name);
    return found;
  };
  const std::string unlimited = "ulimit -c unlimited && cd \"$1\" && shift && ";
  // Typed at the prompt: the first text is held while the second is asked.
  std::string screen;
  const int typed = run_on_terminal({"/bin/sh", "-c", unlimited + "{ (sleep 1; kill -SEGV $$) & exec \"$@\"; }", "sh",
                                     folder.path, beside("vorla-host"), "encode", "--prompt"},
                                    {"typed-secret-1"}, &screen);
  EXPECT_EQ(typed, 128 + SIGSEGV) << screen;
  EXPECT_EQ(cores(), std::vector<std::string>{}) << "encode --prompt";
  // Edited: the file's texts are held while the editor runs, and it dumps
  // none either. The editor crashes the tool, whose number the shell left.
  const std::string file = folder.add("app.ini", "a=" + encode_all({"edited-secret-1"})[0] + "\n");
  const std::string pid = folder.add("tool.pid", "");
  const std::string editor = folder.add("crash.sh", "#!/bin/sh\nkill -SEGV $(cat '" + pid + "')\nsleep 1\n");
  ASSERT_EQ(chmod(editor.c_str(), 0700), 0);
  const run_result edited =
      run_program("/usr/bin/env", {"VISUAL=" + editor, "/bin/sh", "-c", "echo $$ > '" + pid + "' && " + unlimited +
                                   "exec \"$@\"", "sh", folder.path, beside("vorla-host"), "edit", file},
                  "");
  EXPECT_FALSE(edited.exited) << edited.err;
  EXPECT_EQ(edited.status, SIGSEGV) << edited.err;
  EXPECT_EQ(cores(), std::vector<std::string>{}) << "edit";
  // What the crash left of edit's private copy the next run names; the
  // test removes it.
  const run_result next = host({"view", file});
  const size_t left = next.err.find(" is left by an edit"), named = next.err.rfind(": /", left);
  ASSERT_TRUE(named != std::string::npos && left != std::string::npos) << next.err;
  EXPECT_TRUE(run_program("/bin/rm", {"-rf", next.err.substr(named + 2, left - named - 2)}, "").exited);
}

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
  // Shorter texts before longer: a string that grows to the next would give
  // its old block back with the first in it.
  const std::string short_text = secret + "-abc", long_text = secret + "-0123456789abcde";
  ASSERT_EQ(short_text.size(), 20u);
  ASSERT_EQ(long_text.size(), 32u);
  const std::vector<std::string> growing = encode_all({short_text, long_text, secret + "-x"});
  std::string growing_lines, hex_lines, marks_growing;
  for (const std::string& t : growing) growing_lines += "k=" + t + "\n";
  for (const std::string& text : {short_text, long_text}) {
    for (unsigned char c : text) {
      char two[3];
      snprintf(two, sizeof two, "%02x", c);
      hex_lines += two;
    }
    hex_lines += "\n";
    marks_growing += "k=[sx01:" + text + "]\n";
  }
  const std::string grown = folder.add("grown.ini", growing_lines);
  // The same in UTF-16, whose marks hold the texts as UTF-16 too.
  const std::string grown16 = folder.add("grown16.ini", "\xff\xfe" + utf16_of(growing_lines, true));
  const std::string marks16 = "\xfe\xff" + utf16_of(marks_growing, false);
  const std::string editor =
      folder.add("editor.sh", "#!/bin/sh\nsleep 0.6\nsed -i 's/-and-more]/-and-other-words]/; s/-abc]/-abd]/' \"$1\"\n");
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
      // Several texts each, shorter first, through every command and form.
      {{"encode", short_text, long_text}, ""},
      {{"encode"}, short_text + "\n" + long_text + "\n"},
      {{"encode", "--escaped"}, short_text + "\n" + long_text.substr(0, 31) + "\\x41\n"},
      {{"encode", "--hex"}, hex_lines},
      {{"decode", growing[0], growing[1]}, ""},
      {{"decode", "--hex"}, growing[0] + "\n" + growing[1] + "\n"},
      {{"decode", "-z"}, growing[0] + std::string(1, '\0') + growing[1] + std::string(1, '\0')},
      {{"verify", growing[0], growing[1], growing[2]}, ""},
      {{"verify"}, growing[0] + "\n" + growing[1] + "\n"},
      {{"view", grown}, ""},
      {{"view"}, growing_lines},
      {{"seal"}, marks_growing},
      {{"rekey", "--check", "--from", module_file(), "--to", other_module(), grown}, ""},
      {{"rekey", "--from", module_file(), "--to", other_module()}, growing_lines},
      {{"edit", grown}, ""},
      {{"rekey", "--from", module_file(), "--to", other_module(), grown}, ""},
      {{"view", grown16}, ""},
      {{"view"}, "\xff\xfe" + utf16_of(growing_lines, true)},
      {{"seal"}, marks16},
      {{"edit", grown16}, ""},
      {{"rekey", "--from", module_file(), "--to", other_module(), grown16}, ""},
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
  // A UTF-16 file shown on a screen, as UTF-8: its texts grow through the
  // piece being shown.
  const std::string utf16_file = folder.add("utf16.ini", "\xff\xfe" + utf16_of(growing_lines, true));
  std::vector<std::string> shown = shim;
  shown.insert(shown.end(), {"view", utf16_file});
  EXPECT_EQ(run_on_terminal(shown, {}, &screen), 0) << screen;
  EXPECT_NE(screen.find("k=[sx01:" + short_text + "]"), std::string::npos) << screen;
  EXPECT_EQ(freed_with_secret(), "") << "view of UTF-16 on a screen";
}

#endif
#endif

}  // namespace
