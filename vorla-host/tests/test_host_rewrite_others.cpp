// A file rewritten in place against what others do: an owner that cannot
// be kept, file system flags, and other programs writing or a stop at the
// last moment, among one file or several committed together.
#include "host_support.h"

namespace {

#if !defined(_WIN32)
#if !defined(VORLA_EMULATOR) && !VORLA_SANITIZED

// A user who may write a file of another owner, but not give a file away,
// cannot keep its owner: the file is not replaced.
TEST_F(RewriteAmongOthers, OwnerThatCannotBeKeptIsRefused) {
  if (geteuid() != 0 || getpwnam("nobody") == nullptr || system("command -v setpriv >/dev/null") != 0) {
    GTEST_SKIP() << "needs root, the user nobody and setpriv";
  }
  struct passwd* nobody = getpwnam("nobody");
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
    // A rehearsal fails where the run would, with or without NEW.
    for (const std::string& to_given : {"--to " + to, std::string()}) {
      run_result check = run_program(
          "/bin/sh",
          {"-c", "exec setpriv --reuid=nobody --regid=\"$2\" --clear-groups \"$0\" rekey --check --from \"$3\" $4 \"$1\"",
           tool, c.file, std::to_string(nobody->pw_gid), from, to_given},
          "");
      EXPECT_EQ(check.status, 2) << to_given << ": " << check.err;
      EXPECT_NE(check.err.find("vorla-host: rekey: " + c.file + ": " + c.why), std::string::npos)
          << to_given << ": " << check.err;
    }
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


// The copy an editor made read-only is made writable again and overwritten
// before it goes, for a user who is not root as for root (who may write it
// as it is): a second name the editor gave it then holds zeros, not texts.
TEST_F(RewriteAmongOthers, EditOverwritesACopyMadeReadOnlyForAnyUser) {
  if (geteuid() != 0 || getpwnam("nobody") == nullptr || system("command -v setpriv >/dev/null") != 0) {
    GTEST_SKIP() << "needs root, the user nobody and setpriv";
  }
  struct passwd* nobody = getpwnam("nobody");
  // The folder nobody's, to take the file's replacement.
  ASSERT_EQ(chown(folder.path.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  ASSERT_EQ(chmod(folder.path.c_str(), 0755), 0);
  const std::string tool = folder.add("vorla-host", read_file(beside("vorla-host")));
  const std::string module = folder.add("Vorla.so", read_file(module_file()));
  const std::string second = memory_path("second-name");
  folder.files.push_back(second);
  const std::string editor =
      folder.add("editor.sh", "#!/bin/sh\nchmod 0444 \"$1\"\nln \"$1\" '" + second + "'\nsleep 0.6\n");
  for (const std::string& p : {tool, module, editor}) ASSERT_EQ(chmod(p.c_str(), 0755), 0);
  const std::string file = folder.add("app.ini", "a=" + f.old_tokens[0] + "\n");
  ASSERT_EQ(chown(file.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  run_result r = run_program(
      "/bin/sh",
      {"-c", "exec setpriv --reuid=nobody --regid=\"$4\" --clear-groups env -u XDG_RUNTIME_DIR VISUAL=\"$3\" \"$0\" "
             "--module \"$2\" edit \"$1\"",
       tool, file, module, editor, std::to_string(nobody->pw_gid)},
      "");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string left = read_file(second);
  EXPECT_FALSE(left.empty()) << "the editor gave the copy no second name: " << r.err;
  EXPECT_EQ(left, std::string(left.size(), '\0')) << "the copy's blocks still hold: " << left;
}

// File system flags (chattr) that a file's owner may set stay with it; a
// file that is immutable or append-only cannot be replaced and is refused,
// by edit before its editor runs.
TEST_F(RewriteAmongOthers, KeepsFileSystemFlagsAndRefusesImmutableFiles) {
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
TEST_F(RewriteAmongOthers, WritersAndStopsAtTheLastMomentLoseNothing) {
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
    scratch_folder case_folder{temporary_path("last-moment"), {}};
    ASSERT_TRUE(make_folder(case_folder.path));
    const std::string file = case_folder.add("app.ini", old_content);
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
    EXPECT_TRUE(left_temporaries_in(case_folder.path).empty()) << c.action << ": no temporary file is left";
  }
}


// A stop that breaks off a file's read is the stop, not a read that failed:
// the run ends with its signal's status, the file as it was.
TEST_F(RewriteAmongOthers, StopDuringAReadIsTheStop) {
  for (const char* command : {"rekey", "seal"}) {
    scratch_folder case_folder{temporary_path("stopped-read"), {}};
    ASSERT_TRUE(make_folder(case_folder.path));
    const std::string content = std::string(command) == "seal" ? "a=[sx01:x]\n" : "a=" + f.old_tokens[0] + "\n";
    const std::string first = case_folder.add("first.ini", content), second = case_folder.add("second.ini", content);
    for (const std::string& stopped : {first, second}) {
      std::vector<std::string> args = {"-c", "p=\"$1\"; shift; LD_PRELOAD=\"$0\" VORLA_STOP_READING=\"$p\" exec \"$@\"",
                                       beside("vorla_call_log.so"), stopped, beside("vorla-host"), command};
      if (std::string(command) == "rekey") args.insert(args.end(), {"--from", module_file(), "--to", other_module()});
      args.insert(args.end(), {first, second});
      run_result r = run_program("/bin/sh", args, "");
      EXPECT_EQ(r.status, 143) << command << " " << stopped << "\n" << r.err;
      EXPECT_NE(r.err.find("stopped"), std::string::npos) << command << "\n" << r.err;
      EXPECT_EQ(r.err.find("cannot read"), std::string::npos) << command << "\n" << r.err;
      EXPECT_TRUE(read_file(stopped) == content) << command << ": " << read_file(stopped);
      EXPECT_TRUE(left_temporaries_in(case_folder.path).empty()) << command;
    }
  }
}


// The same among files committed together: the one another program changed
// at the last moment is as it was, the others are rekeyed; a stop then
// leaves every one of them as it was.
TEST_F(RewriteAmongOthers, WritersAndStopsAmongFilesCommittedTogether) {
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
    scratch_folder case_folder{temporary_path("last-moment"), {}};
    ASSERT_TRUE(make_folder(case_folder.path));
    const std::string a = case_folder.add("a.ini", first), b = case_folder.add("b.ini", second);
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
    EXPECT_TRUE(left_temporaries_in(case_folder.path).empty()) << c.action << ": no temporary file is left";
  }
}

#endif
#endif

}  // namespace
