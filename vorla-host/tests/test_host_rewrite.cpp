// A file rewritten in place, as rekey (and seal, edit) rewrite it: on the
// disk before it is renamed, keeping what it is (mode, links, owner, group,
// attributes, ACLs), and each file it must not replace refused as it was.
#include "host_support.h"

namespace {

#if !defined(_WIN32)
#if !defined(VORLA_EMULATOR) && !VORLA_SANITIZED
// A crash leaves the old file or the new one: the new content reaches the
// disk before the rename, and the rename before the command reports
// success; rekey, seal and edit alike, as they share the rewrite.
TEST_F(Rewrite, FlushesTheReplacementBeforeTheRenameAndTheFolderAfter) {
  char full[PATH_MAX];
  ASSERT_NE(realpath(folder.path.c_str(), full), nullptr);
  const std::string real_folder = full;
  const std::string editor = folder.add("editor.sh", "#!/bin/sh\nsleep 0.6\nprintf 'b = [sx01:edited]\\n' >> \"$1\"\n");
  ASSERT_EQ(chmod(editor.c_str(), 0700), 0);
  const struct {
    const char* name;
    std::string content, command;
  } runs[] = {
      {"rekey", "a=" + f.old_tokens[0] + "\n", "rekey --from \"$3\" --to \"$4\" \"$5\""},
      {"seal", "a = [sx01:sealed]\n", "--module \"$3\" seal \"$5\""},
      {"edit", "a=" + f.old_tokens[0] + "\n", "--module \"$3\" edit \"$5\""},
  };
  for (const auto& c : runs) {
    const std::string file = folder.add(std::string(c.name) + ".ini", c.content);
    const std::string log = temporary_path("calls");
    removed_file removed{log};
    run_result r = run_program("/bin/sh",
                               {"-c", "LD_PRELOAD=\"$1\" VORLA_CALL_LOG=\"$2\" VISUAL=\"$6\" exec \"$0\" " + c.command,
                                beside("vorla-host"), beside("vorla_call_log.so"), log, module_file(), other_module(), file,
                                editor},
                               "");
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_NE(read_file(file), c.content) << c.name;
    std::vector<std::string> calls = lines(read_file(log));
    // "rename TEMPORARY TARGET", the one rename over the file.
    const std::string over = " " + real_folder + "/" + c.name + ".ini";
    size_t rename_at = calls.size();
    std::string temporary;
    for (size_t i = 0; i < calls.size(); i++) {
      const std::string& call = calls[i];
      if (call.rfind("rename ", 0) == 0 && call.size() > over.size() + 7 &&
          call.compare(call.size() - over.size(), over.size(), over) == 0) {
        rename_at = i;
        temporary = call.substr(7, call.size() - over.size() - 7);
      }
    }
    ASSERT_LT(rename_at, calls.size()) << c.name << "\n" << read_file(log);
    bool content_first = false, folder_after = false;
    for (size_t i = 0; i < calls.size(); i++) {
      if (calls[i] == "fsync " + temporary) content_first = content_first || i < rename_at;
      if (calls[i] == "fsync " + real_folder) folder_after = folder_after || i > rename_at;
    }
    EXPECT_TRUE(content_first) << c.name << ": the replacement is flushed before the rename\n" << read_file(log);
    EXPECT_TRUE(folder_after) << c.name << ": the folder is flushed after it\n" << read_file(log);
  }
}


// Files rewritten in one run reach the disk together: every temporary file
// written, one sync of their file system, then the renames, then each
// folder once; never a rename before the sync.
TEST_F(Rewrite, SeveralFilesAreSyncedTogetherBeforeAnyRename) {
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

// Files on two file systems, one reached through a link in a folder of its
// own: each file system synced before any rename, and after the renames
// the folders the files were renamed in, not the link's.
TEST_F(Rewrite, EachFileSystemSyncedAndTheRenamedFilesFolders) {
  struct stat here, shm;
  if (stat(folder.path.c_str(), &here) != 0 || stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev) {
    GTEST_SKIP() << "needs /dev/shm on a file system of its own";
  }
  scratch_folder other{"/dev/shm/vorla-host-test-" + std::to_string(getpid()) + "-fs", {}}, links{temporary_path("links"), {}};
  ASSERT_TRUE(make_folder(other.path));
  ASSERT_TRUE(make_folder(links.path));
  char full[PATH_MAX];
  ASSERT_NE(realpath(folder.path.c_str(), full), nullptr);
  const std::string real_folder = full;
  ASSERT_NE(realpath(links.path.c_str(), full), nullptr);
  const std::string real_links = full;
  const std::string a = folder.add("a.ini", "a=" + f.old_tokens[0] + "\n");
  const std::string b = other.add("b.ini", "b=" + f.old_tokens[1] + "\n");
  const std::string link = links.path + "/b.ini";
  ASSERT_EQ(symlink(b.c_str(), link.c_str()), 0);
  links.files.push_back(link);
  const std::string log = temporary_path("calls");
  removed_file removed{log};
  run_result r = run_program(
      "/bin/sh",
      {"-c", "LD_PRELOAD=\"$1\" VORLA_CALL_LOG=\"$2\" exec \"$0\" rekey --from \"$3\" --to \"$4\" \"$5\" \"$6\"",
       beside("vorla-host"), beside("vorla_call_log.so"), log, module_file(), other_module(), a, link},
      "");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(b), "b=" + f.new_tokens[1] + "\n");
  const std::vector<std::string> calls = lines(read_file(log));
  size_t first_rename = calls.size(), last_rename = 0;
  std::vector<std::string> synced_before, folders_after;
  for (size_t i = 0; i < calls.size(); i++) {
    const std::string& c = calls[i];
    if (c.rfind("rename ", 0) == 0) {
      first_rename = std::min(first_rename, i);
      last_rename = i;
    }
  }
  for (size_t i = 0; i < calls.size(); i++) {
    const std::string& c = calls[i];
    const bool content = c.rfind("syncfs ", 0) == 0 || (c.rfind("fsync ", 0) == 0 && c.find(".vorla-") != std::string::npos);
    if (content && i < first_rename) synced_before.push_back(c.substr(c.find(' ') + 1, 9));
    if (!content && c.rfind("fsync ", 0) == 0 && i > last_rename) folders_after.push_back(c.substr(6));
  }
  // One sync a file system, each before the first rename.
  ASSERT_EQ(synced_before.size(), 2u) << read_file(log);
  EXPECT_NE(synced_before[0].substr(0, 9) == "/dev/shm/", synced_before[1].substr(0, 9) == "/dev/shm/") << read_file(log);
  std::sort(folders_after.begin(), folders_after.end());
  std::vector<std::string> expected = {other.path, real_folder};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(folders_after, expected) << "the folders of the renames, not " << real_links << "\n" << read_file(log);
}

#endif
#endif

#if !defined(_WIN32) && !defined(VORLA_EMULATOR)
// Files committed together hold two descriptors each until their commit:
// as many as the process's limit leaves room for, whatever the limit.
TEST_F(Rewrite, ManyFilesUnderALowDescriptorLimit) {
  std::vector<std::string> files;
  for (int i = 0; i < 100; i++) files.push_back(folder.add("f" + std::to_string(i) + ".ini", "a=" + f.old_tokens[0] + "\n"));
  // sh -c COMMAND TOOL OLD NEW FILE...: $0 the tool, $1 and $2 the modules.
  std::vector<std::string> args = {"-c", "ulimit -n 32 && exec \"$0\" rekey --from \"$@\"",
                                   beside("vorla-host"), module_file()};
  args.push_back("--to");
  args.push_back(other_module());
  args.insert(args.end(), files.begin(), files.end());
  run_result r = run_program("/bin/sh", args, "");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("vorla-host: rekey: 100 rekeyed, 0 left; 100 files changed\n"), std::string::npos) << r.err;
  for (const std::string& file : files) EXPECT_EQ(read_file(file), "a=" + f.new_tokens[0] + "\n") << file;
}
#endif

#if !defined(_WIN32)

TEST_F(Rewrite, KeepsModeLinkAndUntouchedFiles) {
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


TEST_F(Rewrite, FullOrReadOnlyFileSystemLeavesTheFile) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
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
TEST_F(Rewrite, WhatIsReplacedAndWhatIsRefused) {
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
  // One beside a file reached through a link: beside the file, not the link.
  scratch_folder elsewhere{temporary_path("elsewhere"), {}};
  ASSERT_TRUE(make_folder(elsewhere.path));
  const std::string far = elsewhere.add("far.ini", old_content);
  const std::string far_temporary = elsewhere.add(".far.ini.vorla-Xy34Zw", "part of an earlier run");
  const std::string near = folder.path + "/near.ini";
  ASSERT_EQ(symlink(far.c_str(), near.c_str()), 0);
  folder.files.push_back(near);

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
      {{near}, 0, near + ": " + far_temporary + " is a temporary file that an earlier run left",
       {{far, new_content}, {far_temporary, "part of an earlier run"}}},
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
TEST_F(Rewrite, KeepsOwnerGroupAttributesAndAcls) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to give a file to another owner";
  struct passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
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

#endif

}  // namespace
