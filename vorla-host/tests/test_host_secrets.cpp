// Texts never left in the clear end to end: no core after a crash, no
// block given back to the heap holding one.
#include "host_support.h"

namespace {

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
