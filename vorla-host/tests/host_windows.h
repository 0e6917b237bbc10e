// The Windows side of the end-to-end tests of vorla-host: folders listed,
// access lists read, the access editor's log, environment variables as
// UTF-16, and Unix links made and removed through Wine.
#ifndef VORLA_HOST_TESTS_HOST_WINDOWS_H
#define VORLA_HOST_TESTS_HOST_WINDOWS_H

#include "host_run.h"

#if defined(_WIN32)
// entries_of lists the names in folder.
inline std::vector<std::string> entries_of(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA entry;
  HANDLE h = FindFirstFileA((folder + "\\*").c_str(), &entry);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    if (strcmp(entry.cFileName, ".") != 0 && strcmp(entry.cFileName, "..") != 0) names.push_back(entry.cFileName);
  } while (FindNextFileA(h, &entry));
  FindClose(h);
  return names;
}

// security_of is the parts of path's security descriptor as SDDL, or ""
// when they cannot be read; access_of its DACL.
inline std::string security_of(const std::string& path, SECURITY_INFORMATION parts) {
  PSECURITY_DESCRIPTOR held = nullptr;
  char* text = nullptr;
  std::string sddl;
  if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, parts, nullptr, nullptr, nullptr, nullptr, &held) ==
          ERROR_SUCCESS &&
      ConvertSecurityDescriptorToStringSecurityDescriptorA(held, SDDL_REVISION_1, parts, &text, nullptr)) {
    sddl = text;
  }
  LocalFree(text);
  LocalFree(held);
  return sddl;
}

inline std::string access_of(const std::string& path) { return security_of(path, DACL_SECURITY_INFORMATION); }


// seen_folder is the folder of the copy that the access editor logged.
inline std::string seen_folder(const std::string& log) {
  const std::string copy = log.substr(0, log.find('\n'));
  return copy.substr(0, copy.find_last_of("\\/"));
}

// logged is what the access editor wrote to log, its lines ended by "\n"
// alone.
inline std::string logged(const std::string& log) {
  std::string text = read_file(log);
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}


// variables_set sets environment variables for the programs a test starts,
// as UTF-16, and clears them after.
struct variables_set {
  std::vector<std::string> names;
  explicit variables_set(const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& v : values) {
      EXPECT_TRUE(SetEnvironmentVariableW(wide(v.first).c_str(), wide(v.second).c_str())) << v.first;
      names.push_back(v.first);
    }
  }
  ~variables_set() {
    for (const std::string& n : names) SetEnvironmentVariableW(wide(n).c_str(), nullptr);
  }
};


// unix_name is the Unix path Wine gives a Windows path; empty where there
// is no Wine.
inline std::string unix_name(const std::string& path) {
  typedef char*(__cdecl * to_unix)(const wchar_t*);
  auto convert = reinterpret_cast<to_unix>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  char* name = convert != nullptr ? convert(wide(path).c_str()) : nullptr;
  if (name == nullptr) return "";
  const std::string unix_path = name;
  HeapFree(GetProcessHeap(), 0, name);
  return unix_path;
}


// leads_elsewhere says whether the file at path resolves to a file of
// another name: a link, though Wine shows a Unix one as a file.
inline bool leads_elsewhere(const std::string& path) {
  HANDLE h = CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  std::wstring name(32768, L'\0');
  const DWORD n = GetFinalPathNameByHandleW(h, &name[0], DWORD(name.size()), 0);
  CloseHandle(h);
  if (n == 0 || n >= name.size()) return false;
  name.resize(n);
  const std::wstring given = wide(path);
  const std::wstring a = given.substr(given.find_last_of(L'\\') + 1), b = name.substr(name.find_last_of(L'\\') + 1);
  return _wcsicmp(a.c_str(), b.c_str()) != 0;
}


// unix_link makes link a Unix symbolic link to target, through Wine, which
// shows it to Windows programs as a file (a Unix program's exit code says
// nothing there); false where it cannot.
// Wine's handle of a Unix program it starts may signal its end before the
// program is done: what it does is waited for, up to five seconds.
inline bool unix_link(const std::string& target, const std::string& link) {
  const std::string to = unix_name(target), from = unix_name(link);
  if (to.empty() || from.empty()) return false;
  run_program("Z:\\bin\\ln", {"-s", to, from}, "");
  for (int i = 0; i < 50 && !leads_elsewhere(link); i++) Sleep(100);
  return leads_elsewhere(link);
}


// unix_unlink removes the Unix link at path: Wine, asked to remove it,
// removes the file it leads to.
inline void unix_unlink(const std::string& path) {
  const std::string name = unix_name(path);
  if (!name.empty()) run_program("Z:\\bin\\rm", {"-f", name}, "");
  for (int i = 0; i < 50 && leads_elsewhere(path); i++) Sleep(100);
}



inline bool exists(const std::string& path) { return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

// remove_folder_waiting removes folder, waiting up to five seconds for what
// a Unix program removes from it.
inline void remove_folder_waiting(const std::string& folder) {
  for (int i = 0; i < 50 && !remove_folder(folder) && exists(folder); i++) Sleep(100);
}


// wait_until_free waits, up to ten seconds, until no program holds path
// open against its removal.
inline void wait_until_free(const std::string& path) {
  for (int i = 0; i < 100; i++) {
    HANDLE h = CreateFileW(wide(path).c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
      return;
    }
    Sleep(100);
  }
}

#endif

#endif
