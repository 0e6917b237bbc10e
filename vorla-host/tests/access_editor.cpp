// An "editor" for edit's test on Windows: it writes, to the file that
// VORLA_ACCESS_LOG names, the access list of the copy it is given and of
// the copy's folder (one SDDL line each), and changes nothing; where
// VORLA_ACCESS_LINK names a path, it gives the copy that second name too;
// where VORLA_ACCESS_MEDDLE names FILE, it changes FILE's first byte as
// another program would; VORLA_ACCESS_APPEND is a line it adds to the copy;
// where VORLA_ACCESS_LINGER gives milliseconds, it
// ignores Ctrl+C and lingers that long. As a hostile editor would:
// VORLA_ACCESS_LEAVE leaves a read-only hidden backup and a read-only
// subfolder with a read-only file in the copy's folder; VORLA_ACCESS_UNIX_LINK
// puts a Unix link to that file in the copy's place and one beside it
// (Wine shows them as files); VORLA_ACCESS_HOLD names FILE, which a program
// it starts holds open, not letting it be deleted, for a few seconds after
// the editor has ended; VORLA_ACCESS_LOCKS names FILE, whose locks it logs:
// whether a reader's range is free and a writer's taken; VORLA_ACCESS_EXIT
// is the exit code it ends with, as a crash's would be.
// Run as "vorla_access_editor --hold FILE", it is that holder.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <stdio.h>
#include <string.h>

#include <string>

static void write_access(FILE* log, const wchar_t* path) {
  PSECURITY_DESCRIPTOR held = nullptr;
  LPWSTR text = nullptr;
  if (GetNamedSecurityInfoW(path, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr,
                            &held) == ERROR_SUCCESS &&
      ConvertSecurityDescriptorToStringSecurityDescriptorW(held, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                           nullptr)) {
    fprintf(log, "%ls\n", text);
  } else {
    fprintf(log, "unreadable: %lu\n", GetLastError());
  }
  LocalFree(text);
  LocalFree(held);
}

// leads_elsewhere says whether the file at path resolves to another name:
// a link, though Wine shows a Unix one as a file.
static bool leads_elsewhere(const wchar_t* path) {
  HANDLE h = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  wchar_t name[32768];
  const DWORD n = GetFinalPathNameByHandleW(h, name, 32768, 0);
  CloseHandle(h);
  const wchar_t* last = wcsrchr(path, L'\\');
  const wchar_t* final_last = n > 0 && n < 32768 ? wcsrchr(name, L'\\') : nullptr;
  return last != nullptr && final_last != nullptr && _wcsicmp(last, final_last) != 0;
}

// run_waited runs a command line and waits for it (a Unix program's exit
// code, under Wine, says nothing).
static void run_waited(std::wstring line) {
  STARTUPINFOW start{};
  start.cb = sizeof start;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &process)) return;
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

// unix_name is the Unix path Wine gives a Windows path; empty elsewhere.
static std::wstring unix_name(const wchar_t* path) {
  typedef char*(__cdecl * to_unix)(const wchar_t*);
  auto convert = reinterpret_cast<to_unix>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  char* name = convert != nullptr ? convert(path) : nullptr;
  if (name == nullptr) return L"";
  std::wstring wide(name, name + strlen(name));  // ASCII paths in the tests
  HeapFree(GetProcessHeap(), 0, name);
  return wide;
}

// make_file writes text to path and gives it attributes.
static void make_file(const std::wstring& path, const char* text, DWORD attributes) {
  if (FILE* f = _wfopen(path.c_str(), L"wb")) {
    fputs(text, f);
    fclose(f);
  }
  SetFileAttributesW(path.c_str(), attributes);
}

static int hold(const wchar_t* file) {
  HANDLE h = CreateFileW(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 3;
  HANDLE held = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"vorla-access-held");
  if (held != nullptr) SetEvent(held);
  Sleep(4000);
  CloseHandle(h);
  return 0;
}

// launch starts this program again on the same file, as a launcher starts
// the editor proper, and returns at once.
static int launch(const wchar_t* file) {
  SetEnvironmentVariableW(L"VORLA_ACCESS_LAUNCH", nullptr);
  wchar_t self[32768];
  GetModuleFileNameW(nullptr, self, 32768);
  std::wstring line = L"\"" + std::wstring(self) + L"\" \"" + file + L"\"";
  STARTUPINFOW start{};
  start.cb = sizeof start;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &process)) return 3;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return 0;
}

int wmain(int argc, wchar_t** argv) {
  if (argc == 3 && wcscmp(argv[1], L"--hold") == 0) return hold(argv[2]);
  if (argc == 2 && _wgetenv(L"VORLA_ACCESS_LAUNCH") != nullptr) return launch(argv[1]);
  // As a person at an editor, it takes a moment: one that returns at once
  // with the copy unchanged has handed it on, and edit says so.
  Sleep(600);
  const wchar_t* log_path = _wgetenv(L"VORLA_ACCESS_LOG");
  if (argc != 2 || log_path == nullptr) return 3;
  FILE* log = _wfopen(log_path, L"w");
  if (log == nullptr) return 3;
  wchar_t folder[32768];
  wcsncpy(folder, argv[1], 32767);
  folder[32767] = 0;
  wchar_t* slash = wcsrchr(folder, L'\\');
  if (wchar_t* other = wcsrchr(folder, L'/')) slash = slash == nullptr || other > slash ? other : slash;
  if (slash != nullptr) *slash = 0;
  fprintf(log, "%ls\n", argv[1]);
  write_access(log, folder);
  write_access(log, argv[1]);
  if (_wgetenv(L"VORLA_ACCESS_ATTRIBUTES") != nullptr) {
    fprintf(log, "attributes %lx %lx\n", GetFileAttributesW(folder), GetFileAttributesW(argv[1]));
  }
  const wchar_t* link = _wgetenv(L"VORLA_ACCESS_LINK");
  if (link != nullptr && !CreateHardLinkW(link, argv[1], nullptr)) fprintf(log, "no link: %lu\n", GetLastError());
  // Another program's change of FILE meanwhile: its first byte, the size
  // kept.
  if (const wchar_t* meddle = _wgetenv(L"VORLA_ACCESS_MEDDLE")) {
    HANDLE h = CreateFileW(meddle, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    DWORD written = 0;
    if (h == INVALID_HANDLE_VALUE || !WriteFile(h, "K", 1, &written, nullptr) || written != 1) {
      fprintf(log, "no meddling: %lu\n", GetLastError());
    }
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  // A symbolic link in the private folder to a file outside it, where the
  // system makes one (Wine's CreateSymbolicLink makes nothing).
  if (const wchar_t* target = _wgetenv(L"VORLA_ACCESS_SYMLINK")) {
    const std::wstring in_folder = std::wstring(folder) + L"\\outside.lnk";
    CreateSymbolicLinkW(in_folder.c_str(), target, 0);
    const DWORD attributes = GetFileAttributesW(in_folder.c_str());
    fprintf(log, attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? "linked\n"
                                                                                                       : "no link\n");
  }
  if (const wchar_t* append = _wgetenv(L"VORLA_ACCESS_APPEND")) {
    if (FILE* copy = _wfopen(argv[1], L"ab")) {
      fprintf(copy, "%ls\n", append);
      fclose(copy);
    }
  }
  if (_wgetenv(L"VORLA_ACCESS_LEAVE") != nullptr) {
    const std::wstring in = folder;
    make_file(in + L"\\backup.bak", "a = [sx01:backup]\n", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    CreateDirectoryW((in + L"\\sub").c_str(), nullptr);
    make_file(in + L"\\sub\\inner.txt", "a = [sx01:inner]\n", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM);
    SetFileAttributesW((in + L"\\sub").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
  }
  if (const wchar_t* target = _wgetenv(L"VORLA_ACCESS_UNIX_LINK")) {
    const std::wstring to = unix_name(target), copy = unix_name(argv[1]);
    const std::wstring beside_name = std::wstring(folder) + L"\\beside.lnk";
    const std::wstring beside = unix_name(beside_name.c_str());
    if (!to.empty()) {
      run_waited(L"Z:\\bin\\ln -sf \"" + to + L"\" \"" + copy + L"\"");
      run_waited(L"Z:\\bin\\ln -sf \"" + to + L"\" \"" + beside + L"\"");
    }
    // Wine's handle of a Unix program may signal before the program is done.
    for (int i = 0; i < 50 && !(leads_elsewhere(argv[1]) && leads_elsewhere(beside_name.c_str())); i++) Sleep(100);
    fprintf(log, leads_elsewhere(argv[1]) ? "unix linked\n" : "no unix link\n");
  }
  if (const wchar_t* file = _wgetenv(L"VORLA_ACCESS_LOCKS")) {
    // What a reader reads must be free of locks (Windows enforces a lock
    // against reads of its range); a writer's lock of the whole file is
    // taken, by the edit.
    HANDLE h = CreateFileW(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    LARGE_INTEGER size{};
    GetFileSizeEx(h, &size);
    OVERLAPPED start{};
    const bool content = LockFileEx(h, LOCKFILE_FAIL_IMMEDIATELY, 0, DWORD(size.QuadPart) + 1, 0, &start) != 0;
    if (content) UnlockFileEx(h, 0, DWORD(size.QuadPart) + 1, 0, &start);
    OVERLAPPED whole{};
    const bool writer = LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                                   &whole) != 0;
    fprintf(log, "content %s, writers %s\n", content ? "free" : "locked", writer ? "let in" : "kept out");
    CloseHandle(h);
  }
  if (const wchar_t* file = _wgetenv(L"VORLA_ACCESS_HOLD")) {
    wchar_t self[32768];
    GetModuleFileNameW(nullptr, self, 32768);
    HANDLE held = CreateEventW(nullptr, TRUE, FALSE, L"vorla-access-held");
    std::wstring line = L"\"" + std::wstring(self) + L"\" --hold \"" + file + L"\"";
    // With no standard handle of the test's: it outlives the editor.
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    PROCESS_INFORMATION process{};
    // Out of the editor's job too: another program's, not the edit's.
    if (CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, DETACHED_PROCESS | CREATE_BREAKAWAY_FROM_JOB,
                       nullptr, nullptr, &start, &process)) {
      fprintf(log, WaitForSingleObject(held, 10000) == WAIT_OBJECT_0 ? "held\n" : "not held\n");
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
    }
    CloseHandle(held);
  }
  if (const wchar_t* code = _wgetenv(L"VORLA_ACCESS_EXIT")) {
    fclose(log);
    ExitProcess(UINT(wcstoul(code, nullptr, 0)));
  }
  if (const wchar_t* linger = _wgetenv(L"VORLA_ACCESS_LINGER")) {
    SetConsoleCtrlHandler(nullptr, TRUE);
    fflush(log);
    Sleep(DWORD(_wtoi(linger)));
  }
  return fclose(log) == 0 ? 0 : 3;
}
