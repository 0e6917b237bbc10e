// vorla-host edit with editors that misbehave end to end: what they close
// to their own user, crash, stop, meddle with, or do with the terminal.
#include "host_support.h"

namespace {

#if !defined(_WIN32)
#if !defined(VORLA_EMULATOR) && !VORLA_SANITIZED
// What the editor leaves closed to its own user, a read-only backup and a
// folder of mode 0500 with a read-only file in it, goes with the private
// folder: as a user other than root, whom no mode stops.
TEST(Editors, WhatTheEditorClosedIsRemovedToo) {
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
                     "chmod 0500 \"$d/sub\"\nsleep 0.6\n");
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

#endif
#endif

#if !defined(_WIN32) && !defined(VORLA_EMULATOR)

// Editors that misbehave: each is run by edit on a file whose name has a
// space, and what edit makes of how it ended is checked: a crash, a stop,
// an empty VISUAL, a change behind edit's back that only the change time
// shows, a copy swapped for a second name of another file, and a runtime
// folder open to others by a single bit.
class MisbehavingEditor : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(make_folder(folder.path));
    ASSERT_TRUE(make_folder(runtime.path));
    ASSERT_TRUE(make_folder(elsewhere.path));
    content = "key = " + encode_all({"hello"})[0] + "\n";
    file = folder.add("my notes.ini", content);
    log = folder.path + "/editor.log";
    folder.files.push_back(log);
    other = elsewhere.add("other.ini", "secret = [sx01:not yours]\n");
    reference = folder.path + "/reference";
    folder.files.push_back(reference);
    editor = folder.add("editor.sh", script());
    ASSERT_EQ(chmod(editor.c_str(), 0700), 0);
  }

  // script is the editor: what it does is $EDIT_DOES. It logs its process
  // and the copy's path.
  std::string script() const {
    return "#!/bin/sh\n"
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
          "esac\n";
  }

  // edit_command is the shell line that runs edit with the editor set so.
  std::string edit_command(const std::string& does, const std::string& visual, const std::string& runtime_dir) const {
    return "EDIT_DOES='" + does + "' XDG_RUNTIME_DIR='" + runtime_dir + "' VISUAL='" + visual + "' EDITOR='" + editor +
           "' exec '" + tool + "' edit '" + file + "'";
  }

  run_result edit(const std::string& does, const std::string& visual = "") const {
    return run_program("/bin/sh", {"-c", edit_command(does, visual, runtime.path)}, "");
  }

  const std::string tool = beside("vorla-host");
  scratch_folder folder{temporary_path("edit-jobs"), {}};
  scratch_folder runtime{memory_path("runtime"), {}};
  // On the runtime folder's file system, where a second name can be made.
  scratch_folder elsewhere{memory_path("elsewhere"), {}};
  std::string content, file, log, other, reference, editor;
};

// Ended by a signal: no exit status, and nothing it left is sealed.
TEST_F(MisbehavingEditor, AKilledEditorLeavesTheFile) {
  const run_result r = edit("crash");
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("the editor (" + editor + ") was killed by SIGSEGV; " + file + " is as it was"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(read_file(file) == content);
  EXPECT_TRUE(left_in(runtime.path).empty());
}

// An empty VISUAL is no editor: EDITOR's runs, and the name with a space
// reaches it as one argument.
TEST_F(MisbehavingEditor, AnEmptyVisualIsNoEditor) {
  const run_result r = edit("change", "");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_file(file) == "key = " + encode_all({"changed"})[0] + "\n") << read_file(file);
  EXPECT_NE(read_file(log).find("/my notes.ini\n"), std::string::npos) << read_file(log);
}

// Another program's change that keeps the size and the modification
// time: the change time shows it, and FILE stays as it left it.
TEST_F(MisbehavingEditor, AChangeOnlyTheChangeTimeShowsIsSeen) {
  const run_result r = edit("meddle");
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("changed while being edited"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(file).compare(0, 1, "K"), 0) << read_file(file);
}

// The copy swapped for a second name of another file: that file is not
// read as the edit, nor overwritten as the copy.
TEST_F(MisbehavingEditor, ACopySwappedForAnotherFilesNameIsNotRead) {
  const run_result r = edit("relink");
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("was replaced by a link or by no file of its own"), std::string::npos) << r.err;
  EXPECT_TRUE(read_file(file) == content);
  EXPECT_TRUE(read_file(other) == "secret = [sx01:not yours]\n") << hex(read_file(other));
}

// A runtime folder open to the group or others by any one bit is not
// used for the copy; one closed to them is.
TEST_F(MisbehavingEditor, ARuntimeFolderOpenByOneBitIsPassedOver) {
  for (mode_t mode : {0700, 0710, 0701, 0740, 0704, 0720, 0702}) {
    ASSERT_EQ(chmod(runtime.path.c_str(), mode), 0);
    const run_result r = edit("change");
    EXPECT_EQ(r.status, 0) << r.err;
    const bool used = read_file(log).find(" " + runtime.path + "/") != std::string::npos;
    EXPECT_EQ(used, mode == 0700) << std::oct << mode << ": " << read_file(log);
    ASSERT_TRUE(write_file(file, content));
  }
  ASSERT_EQ(chmod(runtime.path.c_str(), 0700), 0);
}

// An editor that stops itself: edit stops with it, the copy still there,
// and when continued lets it go on and seals what it did.
TEST_F(MisbehavingEditor, AnEditorThatStopsItselfStopsEdit) {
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

// The editor holds the terminal while it runs, and edit takes it back when
// it is done: with stty tostop, a tool left in the background would be
// stopped at its last line, and the shell would never see it end.
TEST(Editors, TakesTheTerminalBackFromItsEditor) {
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

#endif

}  // namespace
