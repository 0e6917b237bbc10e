// vorla-host edit on Windows end to end: the console, the editor and its
// private folder, links and held files, as Windows has them.
#include "host_support.h"

namespace {

// Another program that writes FILE while it is edited, keeping its size:
// its change is named and kept, the edits not sealed over it.
TEST(WindowsEdit, ChangeByAnotherProgramIsKept) {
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
TEST(WindowsEdit, LinkInThePrivateFolderIsNotFollowed) {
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

// edit's copy, beside the file on Windows, is in a folder whose access list
// lets no one in but this user (Wine shows the system too), not the list it
// would inherit from the file's folder.
TEST(WindowsEdit, CopyIsInAFolderOfTheUsersAlone) {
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

// The copy and its folder are kept out of the search index (whose store
// would hold the texts), the copy marked temporary, kept in memory where
// the system can.
TEST(WindowsEdit, CopyIsNotIndexed) {
  scratch_folder folder{temporary_path("edit-indexed"), {}};
  ASSERT_TRUE(make_folder(folder.path));
  // Asked where the system keeps these attributes of a file (Wine drops
  // them).
  const std::string probe = folder.add("probe", "");
  const bool kept = SetFileAttributesA(probe.c_str(), FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_TEMPORARY) &&
                    (GetFileAttributesA(probe.c_str()) & FILE_ATTRIBUTE_NOT_CONTENT_INDEXED) != 0;
  if (!kept) GTEST_SKIP() << "this system keeps no NOT_CONTENT_INDEXED attribute";
  const std::string file = folder.add("app.ini", "a = " + encode_all({"x"})[0] + "\n");
  const std::string log = folder.path + "\\access.log";
  folder.files.push_back(log);
  variables_set set({{"VISUAL", beside("vorla_access_editor.exe")}, {"VORLA_ACCESS_LOG", log},
                     {"VORLA_ACCESS_ATTRIBUTES", "1"}});
  run_result r = host({"edit", file});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> seen = lines(logged(log));
  ASSERT_EQ(seen.size(), 4u) << logged(log);
  unsigned long folder_attributes = 0, copy_attributes = 0;
  ASSERT_EQ(sscanf(seen[3].c_str(), "attributes %lx %lx", &folder_attributes, &copy_attributes), 2) << seen[3];
  EXPECT_NE(folder_attributes & FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, 0u) << seen[3];
  EXPECT_NE(copy_attributes & FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, 0u) << seen[3];
  EXPECT_NE(copy_attributes & FILE_ATTRIBUTE_TEMPORARY, 0u) << seen[3];
}

// An editor under a folder whose name is not ASCII starts: VISUAL is read
// as UTF-16, not through a code page.
TEST(WindowsEdit, EditorUnderAFolderOfAnyName) {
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

// A launcher that starts the editor proper and returns at once (as code
// without --wait does) is waited past: the editor and all it starts are one
// job, and the edit its child makes is sealed.
TEST(WindowsEdit, LauncherIsWaitedPast) {
  scratch_folder folder{temporary_path("edit-launched"), {}};
  ASSERT_TRUE(make_folder(folder.path));
  const std::string file = folder.add("app.ini", "a = " + encode_all({"x"})[0] + "\n");
  const std::string log = folder.path + "\\access.log";
  folder.files.push_back(log);
  variables_set set({{"VISUAL", beside("vorla_access_editor.exe")}, {"VORLA_ACCESS_LOG", log},
                     {"VORLA_ACCESS_LAUNCH", "1"}, {"VORLA_ACCESS_APPEND", "b = [sx01:launched]"}});
  run_result r = host({"edit", file});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(host({"view", file}).out, "a = [sx01:x]\nb = [sx01:launched]\n") << r.err;
}

// How an editor ended, when it is no success, in words: an exception as
// its NTSTATUS and its meaning, a start that failed with its cause.
TEST(WindowsEdit, EditorEndsInWords) {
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
TEST(WindowsEdit, PrivateFolderIsEmptiedWhateverTheEditorLeaves) {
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
TEST(WindowsEdit, LinkInPlaceOfTheCopyIsNeitherReadNorWiped) {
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

// A FILE another program holds open, not letting it be replaced, is
// refused before the editor starts; if it is taken so while the editor
// runs, the sealed edits are kept beside it, named, and FILE is as it was.
TEST(WindowsEdit, FileHeldByAnotherProgram) {
  scratch_folder folder{temporary_path("edit-held"), {}};
  ASSERT_TRUE(make_folder(folder.path));
  const std::string content = "a = " + encode_all({"x"})[0] + "\n";
  const std::string file = folder.add("app.ini", content);
  const std::string log = folder.path + "\\access.log";
  folder.files.push_back(log);
  // edit tries the replacement before its editor starts; rekey and seal,
  // which try none first, fail at the rename, and say what holds it in the
  // same sense.
  const struct {
    std::vector<std::string> args;
    std::string content, said;
  } held[] = {
      {{"edit", file}, content,
       ": is open in another program, which keeps it from being replaced: close it there first; the file is as it was"},
      {{"rekey", "--from", module_file(), "--to", other_module(), file}, content,
       ": cannot replace the file, which another program holds open (close it there first)"},
      {{"seal", file}, "a = [sx01:x]\n",
       ": cannot replace the file, which another program holds open (close it there first)"},
  };
  for (const auto& c : held) {
    write_file(file, c.content);
    HANDLE holder = CreateFileW(wide(file).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    variables_set set({{"VISUAL", beside("vorla_access_editor.exe")}, {"VORLA_ACCESS_LOG", log}});
    run_result r = host(c.args);
    CloseHandle(holder);
    EXPECT_EQ(r.status, 2) << c.args[0] << ": " << r.err;
    EXPECT_NE(r.err.find(file + c.said), std::string::npos) << c.args[0] << ": " << r.err;
    EXPECT_FALSE(exists(log)) << "the editor started";
    EXPECT_TRUE(read_file(file) == c.content) << c.args[0];
  }
  write_file(file, content);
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
TEST(WindowsEdit, NamesComeFromTheFullPath) {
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
TEST(WindowsEdit, ReadersAreNotLockedOut) {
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

}  // namespace
