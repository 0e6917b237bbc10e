// An "editor" for edit's test on Windows: it writes, to the file that
// VORLA_ACCESS_LOG names, the access list of the copy it is given and of
// the copy's folder (one SDDL line each), and changes nothing; where
// VORLA_ACCESS_LINK names a path, it gives the copy that second name too;
// where VORLA_ACCESS_MEDDLE names FILE, it changes FILE's first byte as
// another program would; VORLA_ACCESS_APPEND is a line it adds to the copy;
// where VORLA_ACCESS_LINGER gives milliseconds, it
// ignores Ctrl+C and lingers that long.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <stdio.h>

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

int wmain(int argc, wchar_t** argv) {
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
  if (const wchar_t* linger = _wgetenv(L"VORLA_ACCESS_LINGER")) {
    SetConsoleCtrlHandler(nullptr, TRUE);
    fflush(log);
    Sleep(DWORD(_wtoi(linger)));
  }
  return fclose(log) == 0 ? 0 : 3;
}
