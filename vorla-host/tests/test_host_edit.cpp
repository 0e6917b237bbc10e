// vorla-host edit end to end: the editor on a private copy, sealed back,
// whatever the editor or a signal does.
#include "host_support.h"

namespace {

#if !defined(_WIN32) && !defined(VORLA_EMULATOR)
// edit, as an operator runs it: an editor script that changes one text and
// adds one, fails, is stopped or does what editors do, on a file of two
// tokens and one of another key's, each case on a file of its own.
class EditScript : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(make_folder(folder.path));
    ASSERT_TRUE(make_folder(runtime.path));
    foreign = encode_with(other_module(), {"x"})[0];
    content = "a = " + f.old_tokens[0] + "\nb = " + f.old_tokens[1] + "\nc = " + foreign + "\n";
    file = folder.add("app.ini", content);
    log = folder.path + "/editor.log";
    folder.files.push_back(log);
    editor = folder.add("editor.sh", script());
    ASSERT_EQ(chmod(editor.c_str(), 0700), 0);
  }

  // script is the editor: what it does is $EDIT_DOES. It logs the copy's
  // path and the modes of the copy and its folder.
  std::string script() const {
    return "#!/bin/sh\n"
      "echo \"$1 $(stat -c %a \"$1\") $(stat -c %a \"$(dirname \"$1\")\")\" > " + log + "\n"
      "case \"$EDIT_DOES\" in\n"
      "  fail) exit 1 ;;\n"
      // One that changes the copy, then crashes: no finished edit.
      "  crash) sleep 0.6; sed -i 's/\\[sx01:hello\\]/[sx01:half]/' \"$1\"; kill -SEGV $$ ;;\n"
      "  wait) sleep 30 ;;\n"
      // As Vim on a hangup: a swap file written on the way out, a while
      // after the signal; or deaf to the signals a terminal sends.
      "  hangup) trap 'sleep 0.5; echo text > \"$(dirname \"$1\")/.$(basename \"$1\").swp\"; echo ended >> " + log +
          "; exit 1' HUP TERM; while :; do sleep 0.05; done ;;\n"
      "  deaf) trap '' HUP TERM INT; echo $$ >> " + log + "; while :; do sleep 0.05; done ;;\n"
      // As a terminal editor: it asks on the terminal and reads the answer.
      "  ask) printf 'new text: ' > /dev/tty; read t < /dev/tty; sed -i \"s/\\[sx01:hello\\]/[sx01:$t]/\" \"$1\" ;;\n"
      // A person who looks and changes nothing takes a moment.
      "  nothing) sleep 0.6 ;;\n"
      // An editor that returns at once, as one that hands the file on does.
      "  at-once) ;;\n"
      // One that leaves what it started running, to write later.
      "  background) (sleep 3; echo 'e = [sx01:late]' >> \"$1\") & ;;\n"
      "  bad) echo 'e = [sx01:bad \\q]' >> \"$1\" ;;\n"
      "  long) echo 'e = [sx01:a text of thirty-three bytes, yes]' >> \"$1\" ;;\n"
      "  bracket) echo 'e = [sx01:pa]ss]' >> \"$1\" ;;\n"
      // A "]" typed in a text in a list, whose own "]" closes the line.
      "  listed) echo 'x = [\"[sx01:ZZa]bSECRETTAIL\", \"c\"]' >> \"$1\" ;;\n"
      "  misspelt) echo 'e = [sy01:typed]' >> \"$1\" ;;\n"
      // Another program writes the file while it is edited.
      "  meddle) echo 'z = 1' >> '" + file + "'; echo 'e = [sx01:mine]' >> \"$1\" ;;\n"
      // As editors do: a backup and a swap file beside the copy, then a change.
      "  backup) cp \"$1\" \"$1~\"; cp \"$1\" \"$(dirname \"$1\")/.$(basename \"$1\").swp\";"
      // and a folder of its own, deeper, with a copy and a link to FILE.
      "          mkdir -p \"$(dirname \"$1\")/.bak/deeper\"; cp \"$1\" \"$(dirname \"$1\")/.bak/deeper/copy\";"
      "          ln -s '" + file + "' \"$(dirname \"$1\")/.bak/deeper/to-file\";"
      "          sed -i 's/\\[sx01:hello\\]/[sx01:backed up]/' \"$1\" ;;\n"
      // The copy replaced by a link to a file outside.
      "  link) rm \"$1\"; ln -s \"$EDIT_LINK\" \"$1\"; exit 0 ;;\n"
      "  *) sed -i 's/\\[sx01:hello\\]/[sx01:changed]/' \"$1\"; echo 'd = [sx01:added]' >> \"$1\" ;;\n"
      "esac\n"
      // A second name for the copy, outside its folder: what the copy holds
      // when edit is done with it.
      "[ -z \"$EDIT_LINK\" ] || ln \"$1\" \"$EDIT_LINK\"\n";
  }

  // edit runs edit on the file with the script as VISUAL (before EDITOR),
  // the runtime folder as XDG_RUNTIME_DIR, and $EDIT_LINK as link.
  run_result edit(const std::string& does, const std::string& options = "", const std::string& link = "") const {
    return run_program("/bin/sh",
                       {"-c", "EDIT_DOES=\"$3\" EDIT_LINK=\"$6\" XDG_RUNTIME_DIR=\"$4\" VISUAL=\"$2\" EDITOR=false exec \"$0\" edit $5 \"$1\"",
                        beside("vorla-host"), file, editor, does, runtime.path, options, link},
                       "");
  }

  // edit_signalled runs edit as edit does, and sends it signal ("TERM") once
  // the editor has started: once it has written its log, which goes first.
  run_result edit_signalled(const std::string& does, const char* signal) const {
    remove_file(log);
    return run_program("/bin/sh",
                       {"-c", "EDIT_DOES=\"$5\" XDG_RUNTIME_DIR=\"$3\" VISUAL=\"$2\" \"$0\" edit \"$1\" & p=$!; "
                              "while [ ! -s \"$4\" ]; do sleep 0.05; done; kill -$6 $p; wait $p",
                        beside("vorla-host"), file, editor, runtime.path, log, does, signal},
                       "");
  }

  rekey_files f;
  scratch_folder folder{temporary_path("edit"), {}};
  scratch_folder runtime{memory_path("runtime"), {}};
  std::string foreign, content, file, log, editor;
};

// A text changed and one added are sealed, every other byte as it was; the
// copy was in a folder of its own in the runtime folder, 0700, the file 0600.
TEST_F(EditScript, ChangesOnlyWhatWasEditedAndLeavesNoCopy) {
  run_result r = edit("change");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("vorla-host: edit: changed " + file), std::string::npos) << r.err;
  EXPECT_TRUE(read_file(file) == "a = " + encode_all({"changed"})[0] + "\nb = " + f.old_tokens[1] + "\nc = " +
                                     foreign + "\nd = " + encode_all({"added"})[0] + "\n")
      << read_file(file);
  const std::string seen = read_file(log);
  EXPECT_EQ(seen.rfind(runtime.path + "/vorla-edit-", 0), 0u) << seen;
  EXPECT_NE(seen.find("/app.ini 600 700\n"), std::string::npos) << seen;
  EXPECT_TRUE(left_in(runtime.path).empty()) << "the copy and its folder are gone";
}

// An editor that fails, or changes nothing, leaves the file as it was;
// EDITOR names the editor where VISUAL is not set.
TEST_F(EditScript, AnEditorThatFailsOrChangesNothingLeavesTheFile) {
  const struct {
    const char* does;
    int status;
    std::string said;
  } cases[] = {
      {"fail", 2, "the editor (" + editor + ") exited with status 1; " + file + " is as it was"},
      {"crash", 2, "the editor (" + editor + ") was killed by SIGSEGV; " + file + " is as it was"},
      {"nothing", 0, "no change; " + file + " is as it was"},
  };
  for (const auto& c : cases) {
    const char* does = c.does;
    run_result e = edit(does);
    EXPECT_EQ(e.status, c.status) << does << "\n" << e.err;
    EXPECT_NE(e.err.find(c.said), std::string::npos) << e.err;
    EXPECT_TRUE(read_file(file) == content) << does;
    EXPECT_TRUE(left_in(runtime.path).empty()) << does;
  }
  run_result by_editor = run_program(
      "/bin/sh", {"-c", "EDIT_DOES=nothing XDG_RUNTIME_DIR=\"$3\" EDITOR=\"$2\" exec \"$0\" edit \"$1\"",
                  beside("vorla-host"), file, editor, runtime.path},
      "");
  EXPECT_EQ(by_editor.status, 0) << "EDITOR, where VISUAL is not set\n" << by_editor.err;
}

// The copy is overwritten before it goes, not only unlinked: its other
// name then holds zeros, not the texts.
TEST_F(EditScript, TheCopyIsOverwrittenBeforeItGoes) {
  const std::string link = memory_path("copy-link");  // on the copy's file system
  folder.files.push_back(link);
  run_result linked = edit("nothing", "", link);
  EXPECT_EQ(linked.status, 0) << linked.err;
  const std::string copy_left = read_file(link);
  EXPECT_FALSE(copy_left.empty());
  EXPECT_EQ(copy_left, std::string(copy_left.size(), '\0')) << "the copy's blocks still hold: " << copy_left;
  remove_file(link);
}

// An edit seal refuses: the copy goes, unless --keep-on-error keeps it
// where the message says, as the editor left it.
TEST_F(EditScript, AnEditSealRefusesGoesOrIsKeptWhenAsked) {
  for (const bool keep : {false, true}) {
    run_result bad = edit("bad", keep ? "--keep-on-error" : "");
    EXPECT_EQ(bad.status, 2) << bad.err;
    EXPECT_TRUE(read_file(file) == content);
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
}

// The file changed by another program while it was edited: edit says
// that the file is what that program left, without the edits, and keeps
// the edited copy when asked.
TEST_F(EditScript, AChangeByAnotherProgramMeanwhileIsNamed) {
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

// A "]" typed in a text, which seal would end the text at, leaving the
// rest in the clear: not written back, the copy kept when asked.
TEST_F(EditScript, ABracketThatWouldEndATextIsRefused) {
  const std::string was = read_file(file);
  run_result bracket = edit("bracket", "--keep-on-error");
  EXPECT_EQ(bracket.status, 2) << bracket.err;
  EXPECT_NE(bracket.err.find(" (the edited copy):4:5: a ']' follows the marked text on its line"), std::string::npos)
      << bracket.err;
  EXPECT_NE(bracket.err.find(file + " is as it was; the edited copy is kept as "), std::string::npos) << bracket.err;
  EXPECT_TRUE(read_file(file) == was);
  const std::string kept = bracket.err.substr(bracket.err.find("kept as ") + 8);
  const std::string copy = kept.substr(0, kept.find('\n'));
  EXPECT_NE(read_file(copy).find("e = [sx01:pa]ss]"), std::string::npos) << copy;
  remove_file(copy);
  remove_folder(copy.substr(0, copy.rfind('/')));
}

// A "]" typed in a text ends its mark there; followed by what can only go
// on with the text, it is refused whatever brackets the line holds, and
// nothing of the text reaches the file.
TEST_F(EditScript, ATextGoingOnAfterItsBracketIsRefused) {
  const std::string was = read_file(file);
  run_result r = edit("listed");
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find(" (the edited copy):4:7: the marked text's ']' is followed by 'b', which can only go on "
                       "with its text"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(read_file(file) == was);
  EXPECT_TRUE(left_in(runtime.path).empty());
}

// A mark whose opener the edit mistyped is no mark: its text stays in the
// clear, which edit names where it stands.
TEST_F(EditScript, AMistypedMarkIsNamed) {
  run_result r = edit("misspelt");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(" (the edited copy):4:5: \"[sy01:\" is one character from a mark's \"[sx01:\": what "
                       "follows it stays in the clear"),
            std::string::npos)
      << r.err;
  // Not named again once the file holds it.
  r = edit("change");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("one character from a mark"), std::string::npos) << r.err;
}

// An editor that returns before the edit could be made is named, and the
// file left as it was: one that returns at once with the copy unchanged (as
// emacsclient -n, code without --wait), and one that leaves what it started
// running, which is ended with it before it can write into the copy.
TEST_F(EditScript, AnEditorThatReturnsBeforeTheEditIsNamed) {
  const struct {
    const char* does;
    const char* said;
  } cases[] = {
      {"at-once", ") returned at once, the copy unchanged: the edit could not be made; an editor that hands the "
                  "file to another program must wait for it (emacsclient without -n, code --wait"},
      {"background", ") returned while programs it started still ran, which are ended: the edit could not be made"},
  };
  for (const auto& c : cases) {
    const run_result r = edit(c.does);
    EXPECT_EQ(r.status, 2) << c.does << "\n" << r.err;
    EXPECT_NE(r.err.find("the editor (" + editor + c.said), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(file + " is as it was"), std::string::npos) << r.err;
    EXPECT_TRUE(read_file(file) == content) << c.does;
    EXPECT_TRUE(left_in(runtime.path).empty()) << c.does;
  }
  // What the editor left running was ended: nothing writes later.
  usleep(3500 * 1000);
  EXPECT_TRUE(read_file(file) == content);
  EXPECT_TRUE(left_in(runtime.path).empty());
}

// A text too long for a token is refused in edit's words: edit takes no
// --cut, so it does not point to it.
TEST_F(EditScript, ATextTooLongIsRefusedInEditsWords) {
  run_result too_long = edit("long");
  EXPECT_EQ(too_long.status, 2) << too_long.err;
  EXPECT_NE(too_long.err.find("vorla-host: edit: " + file +
                              " (the edited copy):4:5: 33 bytes, more than the 32 a token holds; " + file +
                              " is as it was\n"),
            std::string::npos)
      << too_long.err;
}

// Whatever the editor made beside the copy goes with it: the folder is
// left empty, and gone.
TEST_F(EditScript, WhatTheEditorMadeBesideTheCopyGoesWithIt) {
  run_result backed_up = edit("backup");
  EXPECT_EQ(backed_up.status, 0) << backed_up.err;
  EXPECT_TRUE(left_in(runtime.path).empty()) << "the editor's backup and swap file are left";
  EXPECT_EQ(backed_up.err.find("is left"), std::string::npos) << backed_up.err;
  const std::string after_backup = read_file(file);
  EXPECT_NE(after_backup, content);
  EXPECT_EQ(after_backup.rfind("a = ", 0), 0u) << "the link to FILE was followed";
}

// A link in place of the copy is not read as the edited text, nor written
// through: the file and the link's target stay as they were.
TEST_F(EditScript, ALinkInPlaceOfTheCopyIsNeitherReadNorWritten) {
  const std::string victim = folder.add("victim", "precious\n");
  run_result linked_copy = edit("link", "", victim);
  EXPECT_EQ(linked_copy.status, 2) << linked_copy.err;
  EXPECT_NE(linked_copy.err.find("was replaced by a link"), std::string::npos) << linked_copy.err;
  EXPECT_TRUE(read_file(file) == content);
  EXPECT_EQ(read_file(victim), "precious\n");
  EXPECT_TRUE(left_in(runtime.path).empty());
}

// Without XDG_RUNTIME_DIR the copy is in memory still, in /dev/shm, not
// beside the file.
TEST_F(EditScript, WithoutARuntimeFolderTheCopyIsInDevShm) {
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
}

// Stopped while the editor runs: the editor is ended at once, not waited
// for through its 30 s; the copy goes, the file stays.
TEST_F(EditScript, AStopEndsTheEditorAtOnce) {
  const auto start = std::chrono::steady_clock::now();
  run_result stopped = edit_signalled("wait", "TERM");
  EXPECT_EQ(stopped.status, 143) << stopped.err;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << "waited for the editor";
  EXPECT_TRUE(read_file(file) == content);
  EXPECT_TRUE(left_in(runtime.path).empty()) << "the copy is removed on a stop too";
}

// Vim and Neovim, by name or as what "vi" links to, are started without
// swap, backup and undo files and without ~/.viminfo, set after the vimrc
// and again after every hook and on every change of them, their folders the
// copy's; nano without its startup files; Emacs without backups, auto-saves
// and saved history, after its init file and on its hooks; other editors as
// they are. (That the settings hold against real startup files is
// editors.py's.)
TEST_F(EditScript, KnownEditorsStartWithoutCopiesOfTheirOwn) {
  const std::string args_log = folder.path + "/args.log";
  folder.files.push_back(args_log);
  // Each takes a moment, as a person at it would.
  const std::string logs_args = "#!/bin/sh\necho \"$*\" > " + args_log + "\nsleep 0.6\n";
  const std::string vim = folder.add("vim.basic", logs_args);
  ASSERT_EQ(chmod(vim.c_str(), 0700), 0);
  const std::string vi = folder.path + "/vi";
  ASSERT_EQ(symlink("vim.basic", vi.c_str()), 0);
  folder.files.push_back(vi);
  const std::string plain = folder.add("plain-editor", logs_args);
  ASSERT_EQ(chmod(plain.c_str(), 0700), 0);
  const std::vector<std::string> quiet = {
      "-n -i NONE -c set viminfo= viminfofile=NONE noswapfile nobackup nowritebackup noundofile directory=" +
          runtime.path + "/vorla-edit-",
      " -c autocmd VimEnter,BufEnter,", "BufWritePre,", "VimLeavePre * set viminfo= ",
      " -c autocmd OptionSet viminfo,viminfofile,shada,shadafile,swapfile,backup,writebackup,undofile,"};
  const std::string nano = folder.add("nano", logs_args);
  const std::string emacs = folder.add("emacs-nox", logs_args);
  // emacsclient takes --eval as Lisp to run in place of files to edit.
  const std::string client = folder.add("emacsclient", logs_args);
  for (const std::string& e : {nano, emacs, client}) ASSERT_EQ(chmod(e.c_str(), 0700), 0);
  const std::vector<std::string> emacs_quiet = {
      "-nw --eval (progn (defun vorla-host-keep-nothing (&rest _) (setq make-backup-files nil backup-inhibited t "
      "auto-save-default nil",
      "backup-directory-alist '((\".\" . \"" + runtime.path + "/vorla-edit-",
      "(add-hook hook #'vorla-host-keep-nothing 100)", "(advice-add f :override #'ignore)"};
  const struct {
    std::string visual;
    std::vector<std::string> holds;  // in order; none: no arguments of ours
  } cases[] = {{vi, quiet}, {"vi", quiet}, {"nano", {"--ignorercfiles " + runtime.path}},
               {emacs + " -nw", emacs_quiet}, {plain, {}}, {client, {}}};
  for (const auto& c : cases) {
    remove_file(args_log);
    run_result started = run_program(
        "/bin/sh",
        {"-c", "PATH=\"$4:$PATH\" XDG_RUNTIME_DIR=\"$3\" VISUAL=\"$2\" exec \"$0\" edit \"$1\"",
         beside("vorla-host"), file, c.visual, runtime.path, folder.path},
        "");
    EXPECT_EQ(started.status, 0) << c.visual << "\n" << started.err;
    const std::string args = read_file(args_log);
    size_t at = 0;
    for (const std::string& part : c.holds) {
      at = args.find(part, at);
      EXPECT_NE(at, std::string::npos) << c.visual << ": no " << part << " in " << args;
    }
    if (c.holds.empty()) {
      EXPECT_EQ(args.rfind(runtime.path, 0), 0u) << c.visual << ": " << args;
    }
  }
}

// XDG_RUNTIME_DIR holds the copy only as the user's own, closed to
// others: one that others may enter is passed over.
TEST_F(EditScript, TheRuntimeFolderOnlyAsTheUsersOwnInMemory) {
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
TEST_F(EditScript, ACopyAKilledEditLeftIsNamedNextTime) {
  run_result killed = edit_signalled("wait", "KILL");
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
TEST_F(EditScript, TheEditorHasTheTerminal) {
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
TEST_F(EditScript, AHangupReachesTheEditorAndIsWaitedFor) {
  for (const char* does : {"hangup", "deaf"}) {
    const auto began = std::chrono::steady_clock::now();
    run_result hung_up = edit_signalled(does, "HUP");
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
    EXPECT_TRUE(read_file(file) == content) << does;
    EXPECT_TRUE(left_in(runtime.path).empty()) << does << ": the swap file written on the way out is left";
  }
}

#endif

}  // namespace
