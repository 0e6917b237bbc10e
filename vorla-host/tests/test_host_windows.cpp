// vorla-host on Windows end to end: attributes, access lists, links, locks,
// the console, the editor and its private folder, as Windows has them.
#include "host_support.h"

namespace {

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

// The C runtime calls both of these "Invalid argument"; the user is told
// what Linux tells.
TEST(Faults, WindowsNamesABrokenPipe) {
  spawn_options gone;
  gone.output_reader_gone = true;
  run_result r = host({"encode", "x"}, "", gone);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.err, "vorla-host: cannot write to standard output: Broken pipe\n");
}

// A file's attributes stay with it; a read-only file, or one another
// process holds locked, is refused and left as it was.
TEST_F(Rekey, WindowsKeepsAttributesAndHonoursLocks) {
  const std::string old_content = "a=" + f.old_tokens[0] + "\n";
  const std::string new_content = "a=" + f.new_tokens[0] + "\n";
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
TEST_F(Rekey, WindowsAbandonedRewriteLeavesNoTemporary) {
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


// A rewrite keeps the file's access list: here one that lets everyone
// write, where a new file in the folder would let everyone read only.
TEST_F(Rekey, WindowsKeepsTheAccessList) {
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
      remove_folder_waiting(folder);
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
TEST_F(Rekey, WindowsLinkStaysAndItsFileIsRewritten) {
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
TEST_F(Rekey, WindowsLongPaths) {
  HMODULE image = LoadLibraryExW(wide(beside("vorla-host.exe")).c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(image, nullptr);
  HRSRC found = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(found, nullptr) << "no manifest";
  const char* text = static_cast<const char*>(LockResource(LoadResource(image, found)));
  const std::string manifest(text, SizeofResource(image, found));
  FreeLibrary(image);
  EXPECT_NE(manifest.find("<ws2:longPathAware>true</ws2:longPathAware>"), std::string::npos) << manifest;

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

}  // namespace
