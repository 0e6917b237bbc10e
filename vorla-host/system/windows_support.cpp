// What the Windows files of the system layer share: names and causes.
#include "system/windows_support.h"

#include "loader.h"

std::wstring wide(const std::string& path) {
  std::wstring w;
  // A path that is not UTF-8 becomes a name no file has, so opening it fails.
  if (!wide_from_utf8(path, &w)) w = L"<";
  return w;
}

// windows_error is a Windows system error code as a cause.
system_cause windows_error(DWORD code) { return system_cause{int(code), true}; }

// user_form is a path the system gave in its "\\?\" form as a user types
// it, where that names the same file: shorter than MAX_PATH, no name in it
// ending in a dot or a space (which Windows would drop). Else as it is.
static std::wstring user_form(const std::wstring& path) {
  if (path.compare(0, 4, L"\\\\?\\") != 0) return path;
  std::wstring plain;
  if (path.compare(4, 4, L"UNC\\") == 0) {
    plain = L"\\\\" + path.substr(8);
  } else if (path.size() >= 7 && path[5] == L':' && path[6] == L'\\') {
    plain = path.substr(4);
  } else {
    return path;
  }
  if (plain.size() >= MAX_PATH) return path;
  for (size_t at = plain.find(L'\\'); at != std::wstring::npos; at = plain.find(L'\\', at + 1)) {
    if (at > 0 && (plain[at - 1] == L'.' || plain[at - 1] == L' ')) return path;
  }
  if (plain.back() == L'.' || plain.back() == L' ') return path;
  return plain;
}

// final_name is the name the open file has, links and junctions on the way
// resolved; empty where the system cannot say.
std::wstring final_name(HANDLE h) {
  const DWORD length = GetFinalPathNameByHandleW(h, nullptr, 0, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length == 0) return L"";
  std::wstring name(length, L'\0');
  const DWORD got = GetFinalPathNameByHandleW(h, &name[0], length, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (got == 0 || got >= length) return L"";
  name.resize(got);
  return user_form(name);
}

// same_name compares names as Windows does, without case.
bool same_name(const std::wstring& a, const std::wstring& b) {
  return a.size() == b.size() &&
         CompareStringOrdinal(a.data(), int(a.size()), b.data(), int(b.size()), TRUE) == CSTR_EQUAL;
}

