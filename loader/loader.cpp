#include "loader.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>
#endif

#if defined(_WIN32)

#ifndef LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR
#define LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR 0x00000100
#define LOAD_LIBRARY_SEARCH_DEFAULT_DIRS 0x00001000
#endif

bool utf8_from_wide(const wchar_t* wide, std::string* utf8) {
  utf8->clear();
  if (wide[0] == L'\0') return true;
  int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return false;
  utf8->resize(size_t(n));
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, &(*utf8)[0], n, nullptr, nullptr);
  utf8->pop_back();  // the terminator
  return true;
}

bool wide_from_utf8(const std::string& utf8, std::wstring* wide) {
  wide->clear();
  if (utf8.empty()) return true;
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), nullptr, 0);
  if (n <= 0) return false;
  wide->resize(size_t(n));
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), &(*wide)[0], n);
  return true;
}

namespace {

std::wstring full_wide_path(const std::wstring& path) {
  DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(path.c_str(), n, &full[0], nullptr);
  if (n == 0 || n >= full.size()) return path;
  full.resize(n);
  return full;
}

std::string system_reason(DWORD code) {
  wchar_t text[256] = L"";
  FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                 256, nullptr);
  std::string reason;
  utf8_from_wide(text, &reason);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' '))
    reason.pop_back();
  return reason.empty() ? "error " + std::to_string(code) : reason;
}

}  // namespace

std::string module_full_path(const std::string& path) {
  std::wstring wide;
  std::string full;
  if (!wide_from_utf8(path, &wide) || !utf8_from_wide(full_wide_path(wide).c_str(), &full)) return path;
  return full;
}

bool module_open(const std::string& path, loaded_module* module, std::string* error) {
  std::wstring wide;
  if (!wide_from_utf8(path, &wide)) {
    *error = "cannot load " + path + ": the path is not UTF-8";
    return false;
  }
  // LoadLibrary given a bare or relative name searches the program's folder
  // and the system's before the current one; a full path names one file.
  // Its imports are looked for beside it and in the system folders.
  std::wstring full = full_wide_path(wide);
  // No error dialog box when the file is missing or not a module.
  UINT old_mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE h = LoadLibraryExW(full.c_str(), nullptr,
                             LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  DWORD code = GetLastError();
  if (h == nullptr && code == ERROR_INVALID_PARAMETER) {
    // A system without the search flags: the altered search path also looks
    // beside the module first.
    h = LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    code = GetLastError();
  }
  SetErrorMode(old_mode);
  if (h == nullptr) {
    *error = "cannot load " + path + ": " + system_reason(code);
    return false;
  }
  module->handle = reinterpret_cast<void*>(h);
  utf8_from_wide(full.c_str(), &module->path);
  return true;
}

void* module_symbol(const loaded_module& module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module.handle), name));
}

void* module_ordinal(const loaded_module& module, unsigned ordinal) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module.handle),
                                                MAKEINTRESOURCEA(ordinal)));
}

void module_close(loaded_module* module) {
  if (module->handle != nullptr) FreeLibrary(static_cast<HMODULE>(module->handle));
  module->handle = nullptr;
}

std::string module_default_path() {
  // The name is cut short, not failed, where the buffer is too small: it
  // grows until the whole name fits (32767 characters at most).
  std::wstring self(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, &self[0], DWORD(self.size()));
    if (n == 0) return "";
    if (n < self.size()) {
      self.resize(n);
      break;
    }
    if (self.size() > 32768) return "";
    self.resize(self.size() * 2);
  }
  std::string dir;
  if (!utf8_from_wide(self.c_str(), &dir)) return "";
  size_t slash = dir.find_last_of("\\/");
  if (slash == std::string::npos) return "";
  return dir.substr(0, slash + 1) + VORLA_MODULE_FILE;
}

#else

std::string module_full_path(const std::string& path) {
  char full[PATH_MAX];
  if (realpath(path.c_str(), full) != nullptr) return full;
  return path;
}

bool module_open(const std::string& path, loaded_module* module, std::string* error) {
  // dlopen searches the library path for a name without a slash; the full
  // path names the one file.
  std::string full = module_full_path(path);
  std::string file = full.find('/') == std::string::npos ? "./" + full : full;
  void* h = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    const char* why = dlerror();
    *error = std::string("cannot load ") + path + ": " + (why ? why : "unknown error");
    return false;
  }
  module->handle = h;
  module->path = full;
  return true;
}

void* module_symbol(const loaded_module& module, const char* name) {
  return dlsym(module.handle, name);
}

void* module_ordinal(const loaded_module&, unsigned) { return nullptr; }

void module_close(loaded_module* module) {
  if (module->handle != nullptr) dlclose(module->handle);
  module->handle = nullptr;
}

std::string module_default_path() {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string dir(self, n > 0 ? size_t(n) : 0);
  size_t slash = dir.find_last_of('/');
  if (slash == std::string::npos) return "";
  return dir.substr(0, slash + 1) + VORLA_MODULE_FILE;
}

#endif
