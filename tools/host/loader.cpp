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

std::string module_full_path(const std::string& path) {
  char full[MAX_PATH];
  DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
  return n > 0 && n < sizeof full ? std::string(full, n) : path;
}

bool module_open(const std::string& path, loaded_module* module, std::string* error) {
  // LoadLibrary given a bare or relative name searches the program's folder
  // and the system's before the current one; a full path names one file.
  // Its imports are looked for beside it and in the system folders.
  std::string full = module_full_path(path);
  // No error dialog box when the file is missing or not a module.
  UINT old_mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE h = LoadLibraryExA(full.c_str(), nullptr,
                             LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  DWORD code = GetLastError();
  if (h == nullptr && code == ERROR_INVALID_PARAMETER) {
    // A system without the search flags: the altered search path also looks
    // beside the module first.
    h = LoadLibraryExA(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    code = GetLastError();
  }
  SetErrorMode(old_mode);
  if (h == nullptr) {
    char text[256] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                   text, sizeof text, nullptr);
    std::string reason = text;
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' '))
      reason.pop_back();
    *error = "cannot load " + path + ": " + (reason.empty() ? "error " + std::to_string(code) : reason);
    return false;
  }
  module->handle = reinterpret_cast<void*>(h);
  module->path = full;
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
  char self[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
  std::string dir(self, n < sizeof self ? n : 0);
  size_t slash = dir.find_last_of("\\/");
  dir = slash == std::string::npos ? "" : dir.substr(0, slash + 1);
  return dir + "Vorla.dll";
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
  dir = slash == std::string::npos ? "./" : dir.substr(0, slash + 1);
  return dir + "Vorla.so";
}

#endif
