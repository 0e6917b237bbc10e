// vorla-host on Windows end to end: load errors, pipes, attributes, access
// lists, links, locks and long paths of the files rekey rewrites.
#include "host_support.h"

namespace {

// What the loader refuses is said in words, never as "Bad EXE format for
// %1.": the other bitness and which build takes it, a Linux module, a file
// that is no module, a folder, and an import of the module that is missing.
TEST(WindowsFaults, LoadErrorsInWords) {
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
  // With the library it needs beside it, in a folder of neither the tool
  // nor the current one, it loads: what is refused is then only that it is
  // no VORLA module.
  scratch_folder own{folder.path + "\\own", {}};
  ASSERT_TRUE(make_folder(own.path));
  const std::string beside_its_library = own.add("needs.dll", read_file(beside("vorla_fixture_needs_library.dll")));
  own.add("vorla_fixture_needed.dll", read_file(beside("vorla_fixture_needed.dll")));
  run_result r = run_program(tool, {"--module", beside_its_library, "info"}, "");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.find("a library it needs"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("MAGIC_BIND"), std::string::npos) << r.err;
}

// The C runtime calls both of these "Invalid argument"; the user is told
// what Linux tells.
TEST(WindowsFaults, NamesABrokenPipe) {
  spawn_options gone;
  gone.output_reader_gone = true;
  run_result r = host({"encode", "x"}, "", gone);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.err, "vorla-host: cannot write to standard output: Broken pipe\n");
}

// A cmd script that captures a decoded text with for /f reads it in the
// console's code page; captured as hex it comes back byte for byte, as the
// README advises: encoded again, the same token.
TEST(WindowsHost, ScriptCapturesTextsAsHex) {
  scratch_folder folder{temporary_path("script"), {}};
  ASSERT_TRUE(make_folder(folder.path));
  const std::string token = encode_all({"\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"})[0];  // Привет
  std::string bin = beside("");
  if (!bin.empty() && (bin.back() == '\\' || bin.back() == '/')) bin.pop_back();
  const std::string script = folder.add("capture.bat", "@echo off\r\ncd /d \"" + bin + "\"\r\n"
                                        "for /f \"delims=\" %%h in ('vorla-host.exe decode --hex " + token +
                                        "') do set hex=%%h\r\nvorla-host.exe encode --hex %hex%\r\n");
  char comspec[MAX_PATH];
  ASSERT_GT(GetEnvironmentVariableA("ComSpec", comspec, MAX_PATH), 0u);
  run_result r = run_program(comspec, {"/c", script}, "");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, token + "\n") << r.err;
}

// A file's attributes stay with it; a read-only file, or one another
// process holds locked, is refused and left as it was.
TEST_F(WindowsRewrite, KeepsAttributesAndHonoursLocks) {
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
  // A file of two names is refused as on Linux: a new file under one
  // would leave the old tokens under the other.
  const std::string linked = folder.add("linked.ini", old_content);
  const std::string second = folder.path + "\\second.ini";
  if (CreateHardLinkA(second.c_str(), linked.c_str(), nullptr)) {
    folder.files.push_back(second);
    run_result two = host({"rekey", "--from", module_file(), "--to", other_module(), linked});
    EXPECT_EQ(two.status, 2) << two.err;
    EXPECT_NE(two.err.find(linked + ": has 2 names (hard links)"), std::string::npos) << two.err;
    EXPECT_TRUE(read_file(second) == old_content);
  }
  // Kept out of the search index it stays so, where the system keeps the
  // attribute (Wine does not).
  const std::string unindexed = folder.add("unindexed.ini", old_content);
  if (SetFileAttributesA(unindexed.c_str(), FILE_ATTRIBUTE_NOT_CONTENT_INDEXED) &&
      (GetFileAttributesA(unindexed.c_str()) & FILE_ATTRIBUTE_NOT_CONTENT_INDEXED) != 0) {
    run_result kept = host({"rekey", "--from", module_file(), "--to", other_module(), unindexed});
    EXPECT_EQ(kept.status, 0) << kept.err;
    EXPECT_NE(GetFileAttributesA(unindexed.c_str()) & FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, 0u);
  }
  SetFileAttributesA(marked.c_str(), FILE_ATTRIBUTE_NORMAL);
  SetFileAttributesA(read_only.c_str(), FILE_ATTRIBUTE_NORMAL);
  SetFileAttributesA(hidden.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// A rewrite given up after its first change (a later mark refused, a
// module that fails) takes its temporary file away with it.
TEST_F(WindowsRewrite, AbandonedRewriteLeavesNoTemporary) {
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
TEST_F(WindowsRewrite, KeepsTheAccessList) {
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

// ... and its owner and group: here ones a new file in the folder would not
// get.
std::string owner_and_group(const std::string& path) {
  return security_of(path, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION);
}

TEST_F(WindowsRewrite, KeepsTheOwnerAndGroup) {
  const std::string tokens = folder.add("tokens.ini", "a=" + f.old_tokens[0] + "\n");
  const std::string marks = folder.add("marks.ini", "a=[sx01:text]\n");
  const std::string fresh = folder.add("fresh.ini", "");
  PSID administrators = nullptr, users = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidA("S-1-5-32-544", &administrators));
  ASSERT_TRUE(ConvertStringSidToSidA("S-1-5-32-545", &users));
  for (const std::string& file : {tokens, marks}) {
    if (SetNamedSecurityInfoA(const_cast<char*>(file.c_str()), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION, administrators, users, nullptr,
                              nullptr) != ERROR_SUCCESS) {
      LocalFree(administrators);
      LocalFree(users);
      GTEST_SKIP() << "this user cannot give a file the Administrators as its owner";
    }
  }
  LocalFree(administrators);
  LocalFree(users);
  const std::string was = owner_and_group(tokens);
  // Wine takes the owner and group a file is given and keeps the Unix ones.
  if (was != "O:BAG:BU") GTEST_SKIP() << "this system keeps no owner and group it is given: " << was;
  ASSERT_NE(owner_and_group(fresh), was) << "the fixture's owner and group are what a new file gets anyway";

  run_result rekeyed = host({"rekey", "--from", module_file(), "--to", other_module(), tokens});
  EXPECT_EQ(rekeyed.status, 0) << rekeyed.err;
  EXPECT_TRUE(read_file(tokens) == "a=" + f.new_tokens[0] + "\n");
  EXPECT_EQ(owner_and_group(tokens), was);
  run_result sealed = host({"seal", marks});
  EXPECT_EQ(sealed.status, 0) << sealed.err;
  EXPECT_EQ(read_file(marks).find("[sx01:"), std::string::npos);
  EXPECT_EQ(owner_and_group(marks), was);
}

// FILE a link: the link stays a link and the file it leads to takes the
// new content, by rekey and by seal; never a file in the link's place while
// the target keeps its old tokens. Unix links through Wine, and Windows'
// own where the system makes them.
TEST_F(WindowsRewrite, LinkStaysAndItsFileIsRewritten) {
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

// The disk's order of a rewrite, from the call log of vorla-host's second
// build (call_log_windows.c): each file's new content committed before its
// rename, the rename written through (or made through the open handle), on
// two drives and through a link, by rekey, seal and edit; and the zeros edit
// writes over its copy flushed before the copy goes.
std::string lower(std::string s) {
  for (char& c : s) c = char(tolower(static_cast<unsigned char>(c)));
  return s;
}

struct logged_call {
  std::string what, from, to, how;
};

std::vector<logged_call> calls_in(const std::string& log) {
  std::vector<logged_call> calls;
  for (const std::string& line : lines(read_file(log))) {
    logged_call c;
    std::vector<std::string> words;
    for (size_t at = 0, end; at <= line.size(); at = end + 1) {
      end = line.find(' ', at);
      if (end == std::string::npos) end = line.size();
      words.push_back(line.substr(at, end - at));
    }
    c.what = words[0];
    c.from = words.size() > 1 ? lower(words[1]) : "";
    c.to = words.size() > 2 ? lower(words[2]) : "";
    c.how = words.size() > 3 ? words[3] : "";
    if (c.what != "rename" && words.size() > 2) c.how = words[2];  // "failed"
    calls.push_back(c);
  }
  return calls;
}

// expect_durable checks the log's rewrite of target, the file's real name.
void expect_durable(const std::vector<logged_call>& calls, const std::string& target, const std::string& what) {
  const std::string t = lower(target), leaf = t.substr(t.find_last_of('\\') + 1);
  size_t renamed = calls.size();
  for (size_t i = 0; i < calls.size(); i++) {
    const logged_call& c = calls[i];
    const bool by_name = c.what == "rename" && c.to == t && c.how == "through";
    const bool by_handle = c.what == "rename-open" && c.to == leaf && c.how.empty() &&
                           c.from.substr(0, c.from.find_last_of('\\')) == t.substr(0, t.find_last_of('\\'));
    EXPECT_FALSE(c.what == "rename" && c.to == t && c.how == "plain") << what << ": a rename not written through";
    if (by_name || by_handle) {
      EXPECT_EQ(renamed, calls.size()) << what << ": " << target << " renamed over twice";
      renamed = i;
    }
  }
  ASSERT_LT(renamed, calls.size()) << what << ": no rename over " << target;
  const std::string temporary = calls[renamed].from;
  bool committed = false;
  for (size_t i = 0; i < renamed; i++) committed |= calls[i].what == "commit" && calls[i].from == temporary &&
                                                    calls[i].how.empty();
  EXPECT_TRUE(committed) << what << ": " << temporary << " not committed before its rename over " << target;
}

TEST_F(WindowsRewrite, RewritesReachTheDiskInOrder) {
  const std::string log = folder.path + "\\calls.log";
  const std::string scratch = temporary_path("durable");
  const std::string leaf = scratch.substr(scratch.find_last_of('\\') + 1);
  // A second drive where there is one: Wine's Z: is the whole Unix tree.
  scratch_folder z{"Z:\\tmp\\" + leaf, {}};
  const bool two_drives = GetDriveTypeW(L"Z:\\") != DRIVE_NO_ROOT_DIR && make_folder(z.path);
  scratch_folder& second = two_drives ? z : folder;
  const std::string here = folder.path + "\\here.ini", there = second.path + "\\there.ini";
  folder.files.push_back(here);
  second.files.push_back(there);
  std::vector<std::string> names = {here, there}, targets = {here, there};
  // Links on the first drive to files on the second: Windows' own where the
  // system makes them, Unix links through Wine.
  struct links_removed {
    std::string windows_link, unix_link;
    ~links_removed() {
      if (!windows_link.empty()) remove_file(windows_link);
      if (!unix_link.empty()) unix_unlink(unix_link);
    }
  } links;
  for (const char* kind : {"windows", "unix"}) {
    const std::string linked = second.path + "\\" + kind + "-linked.ini", link = folder.path + "\\" + kind + ".ini";
    second.files.push_back(linked);
    ASSERT_TRUE(write_file(linked, "x\n"));
    const bool made = std::string(kind) == "windows"
                          ? CreateSymbolicLinkW(wide(link).c_str(), wide(linked).c_str(), 0) && exists(link)
                          : unix_link(linked, link);
    if (!made) continue;
    (std::string(kind) == "windows" ? links.windows_link : links.unix_link) = link;
    names.push_back(link);
    targets.push_back(linked);
  }
  const std::string tool = beside("vorla-host-call-log.exe");
  variables_set logged({{"VORLA_CALL_LOG", log}});

  std::vector<std::string> rekey = {"rekey", "--from", module_file(), "--to", other_module()};
  for (size_t i = 0; i < targets.size(); i++) ASSERT_TRUE(write_file(targets[i], "a=" + f.old_tokens[i] + "\n"));
  rekey.insert(rekey.end(), names.begin(), names.end());
  run_result r = run_program(tool, rekey, "");
  EXPECT_EQ(r.status, 0) << r.err;
  for (const std::string& t : targets) expect_durable(calls_in(log), t, "rekey");

  remove_file(log);
  std::vector<std::string> seal = {"seal"};
  for (const std::string& t : targets) ASSERT_TRUE(write_file(t, "a=[sx01:durable]\n"));
  seal.insert(seal.end(), names.begin(), names.end());
  r = run_program(tool, seal, "");
  EXPECT_EQ(r.status, 0) << r.err;
  for (const std::string& t : targets) expect_durable(calls_in(log), t, "seal");

  const std::string editor_log = folder.path + "\\editor.log";
  folder.files.push_back(editor_log);
  variables_set editor({{"VISUAL", beside("vorla_access_editor.exe")}, {"VORLA_ACCESS_LOG", editor_log},
                        {"VORLA_ACCESS_APPEND", "b = [sx01:appended]"}});
  for (size_t i = 0; i < names.size(); i++) {
    remove_file(log);
    r = run_program(tool, {"edit", names[i]}, "");
    EXPECT_EQ(r.status, 0) << names[i] << "\n" << r.err;
    const std::vector<logged_call> calls = calls_in(log);
    expect_durable(calls, targets[i], "edit");
    // The copy: its last zeros flushed before it is removed.
    size_t zeros = calls.size();
    for (size_t k = 0; k < calls.size(); k++) {
      if (calls[k].what == "zeros") zeros = k;
    }
    ASSERT_LT(zeros, calls.size()) << "edit wrote no zeros over its copy";
    const std::string copy = calls[zeros].from;
    size_t flushed = calls.size(), removed = calls.size();
    for (size_t k = zeros + 1; k < calls.size(); k++) {
      if (calls[k].what == "flush" && calls[k].from == copy && flushed == calls.size()) flushed = k;
      if (calls[k].what == "remove" && calls[k].from == copy && removed == calls.size()) removed = k;
    }
    EXPECT_LT(removed, calls.size()) << copy << " not removed";
    EXPECT_LT(flushed, removed) << copy << ": its zeros not flushed before it goes";
  }
  remove_file(log);
}

// Past MAX_PATH: the program declares long paths in its manifest, and
// rewrites a file there.
TEST_F(WindowsRewrite, LongPaths) {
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
  // Reached through a link of a short name, the file's real name is long.
  const std::string link = folder.path + "\\long-link.ini";
  if (unix_link(nested.file, link)) {
    ASSERT_TRUE(write_file(nested.file, "a=" + f.old_tokens[1] + "\n"));
    r = host({"rekey", "--from", module_file(), "--to", other_module(), link});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(nested.file) == "a=" + f.new_tokens[1] + "\n") << read_file(nested.file);
    EXPECT_TRUE(leads_elsewhere(link)) << "the link became a file";
    unix_unlink(link);
  }
}

}  // namespace
