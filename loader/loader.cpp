#include "loader.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <vector>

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


// The bytes of a PE file that the loader refused, read to tell why in words.
struct pe_file {
  std::vector<uint8_t> bytes;

  uint32_t u16(size_t at) const { return at + 2 <= bytes.size() ? uint32_t(bytes[at] | bytes[at + 1] << 8) : 0; }
  uint32_t u32(size_t at) const { return at + 4 <= bytes.size() ? u16(at) | u16(at + 2) << 16 : 0; }
};

bool read_whole(const std::wstring& path, pe_file* file) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size;
  // A module to be told about is small; a file past 64 MiB is not read.
  bool ok = GetFileSizeEx(h, &size) && size.QuadPart < (int64_t(1) << 26);
  if (ok) {
    file->bytes.resize(size_t(size.QuadPart));
    DWORD got = 0;
    ok = file->bytes.empty() || (ReadFile(h, file->bytes.data(), DWORD(file->bytes.size()), &got, nullptr) &&
                                 got == file->bytes.size());
  }
  CloseHandle(h);
  return ok;
}

// pe_header is the offset of the PE signature, or 0 where there is none.
size_t pe_header(const pe_file& f) {
  if (f.u16(0) != 0x5a4d) return 0;  // "MZ"
  size_t at = f.u32(0x3c);
  return at != 0 && f.u32(at) == 0x00004550 ? at : 0;  // "PE\0\0"
}

// format_problem says what a file the loader calls of a bad format is.
std::string format_problem(const std::wstring& path, DWORD code) {
  pe_file f;
  if (!read_whole(path, &f)) return system_reason(code);
  if (f.bytes.size() >= 4 && memcmp(f.bytes.data(), "\x7f" "ELF", 4) == 0) {
    return "a Linux module (ELF), not a Windows one: use the Windows build's Vorla.dll";
  }
  const size_t pe = pe_header(f);
  if (pe == 0) return "not a Windows module: it has no PE header";
  const uint32_t machine = f.u16(pe + 4);
  const int own_bits = sizeof(void*) == 8 ? 64 : 32;
  int bits = 0;
  if (machine == 0x014c) bits = 32;                        // i386
  if (machine == 0x8664 || machine == 0xaa64) bits = 64;  // x86-64, ARM64
  if (bits == 0 || (own_bits == 64 && machine == 0xaa64)) {
    char name[8];
    snprintf(name, sizeof name, "%04x", unsigned(machine));
    return "a Windows module for another processor (machine 0x" + std::string(name) + ")";
  }
  if (bits != own_bits) {
    return "a " + std::to_string(bits) + "-bit module, and this program is " + std::to_string(own_bits) +
           "-bit: load it with the " + std::to_string(bits) + "-bit vorla-host (the " +
           (bits == 64 ? "windows64" : "windows") + " build), or use the module's " + std::to_string(own_bits) +
           "-bit build";
  }
  return system_reason(code);
}

// rva_offset is where in the file the image's address rva lies, or 0.
size_t rva_offset(const pe_file& f, size_t pe, uint32_t rva) {
  const size_t sections = f.u16(pe + 6), optional = pe + 24, table = optional + f.u16(pe + 20);
  for (size_t i = 0; i < sections; i++) {
    const size_t s = table + 40 * i;
    const uint32_t address = f.u32(s + 12), raw = f.u32(s + 16), size = f.u32(s + 8) > raw ? f.u32(s + 8) : raw;
    if (rva >= address && rva < address + size) return f.u32(s + 20) + (rva - address);
  }
  return 0;
}

// missing_import names the first library the module imports that neither
// its folder nor the system's search holds; empty where all are there.
std::string missing_import(const std::wstring& path) {
  pe_file f;
  const size_t pe = read_whole(path, &f) ? pe_header(f) : 0;
  if (pe == 0) return "";
  const size_t optional = pe + 24;
  const size_t directories = optional + (f.u16(optional) == 0x20b ? 112 : 96);
  size_t entry = rva_offset(f, pe, f.u32(directories + 8));  // the import directory
  const std::wstring folder = path.substr(0, path.find_last_of(L"\\/") + 1);
  std::wstring program;
  std::string program_module = module_default_path();
  if (!wide_from_utf8(program_module.substr(0, program_module.find_last_of("\\/") + 1), &program)) program.clear();
  wchar_t system_folder[MAX_PATH];
  const UINT n = GetSystemDirectoryW(system_folder, MAX_PATH);
  const std::wstring system = n > 0 && n < MAX_PATH ? std::wstring(system_folder, n) + L"\\" : L"";
  for (; entry != 0 && entry + 20 <= f.bytes.size() && f.u32(entry + 12) != 0; entry += 20) {
    const size_t name = rva_offset(f, pe, f.u32(entry + 12));
    if (name == 0 || name >= f.bytes.size()) break;
    const void* end = memchr(&f.bytes[name], 0, f.bytes.size() - name);
    if (end == nullptr) break;
    const std::string dll(reinterpret_cast<const char*>(&f.bytes[name]));
    std::wstring wide;
    if (!wide_from_utf8(dll, &wide)) continue;
    // Where the load looked: the module's folder, the program's, the
    // system's (API sets are the system's own).
    if (dll.compare(0, 7, "api-ms-") == 0 || dll.compare(0, 7, "ext-ms-") == 0) continue;
    if (GetFileAttributesW((folder + wide).c_str()) != INVALID_FILE_ATTRIBUTES) continue;
    if (!program.empty() && GetFileAttributesW((program + wide).c_str()) != INVALID_FILE_ATTRIBUTES) continue;
    if (!system.empty() && GetFileAttributesW((system + wide).c_str()) != INVALID_FILE_ATTRIBUTES) continue;
    return dll;
  }
  return "";
}

// load_failure is why LoadLibrary refused the module at path, in words.
std::string load_failure(const std::wstring& path, DWORD code) {
  if (code == ERROR_BAD_EXE_FORMAT || code == ERROR_BAD_FORMAT) return format_problem(path, code);
  if (code == ERROR_MOD_NOT_FOUND && GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
    const std::string missing = missing_import(path);
    return missing.empty() ? "the module is there, but a library it needs is missing"
                           : "the module is there, but " + missing + ", a library it needs, is missing";
  }
  return system_reason(code);
}

}  // namespace

std::string system_reason(unsigned long code) {
  wchar_t text[256] = L"";
  FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                 256, nullptr);
  std::string reason;
  utf8_from_wide(text, &reason);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' '))
    reason.pop_back();
  // The message is read without its inserts: "%1" would stand as it is.
  for (size_t at; (at = reason.find("%1")) != std::string::npos;) reason.replace(at, 2, "the file");
  return reason.empty() ? "error " + std::to_string(code) : reason;
}

bool module_is_folder(const std::string& path) {
  std::wstring wide;
  if (!wide_from_utf8(path, &wide)) return false;
  DWORD attributes = GetFileAttributesW(wide.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string module_full_path(const std::string& path) {
  std::wstring wide;
  std::string full;
  if (!wide_from_utf8(path, &wide) || !utf8_from_wide(full_wide_path(wide).c_str(), &full)) return path;
  return full;
}

load_result module_open(const std::string& path, loaded_module* module) {
  std::wstring wide;
  if (!wide_from_utf8(path, &wide)) return {module_path_not_utf8, "the path is not UTF-8"};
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
  if (h == nullptr) return {module_refused, load_failure(full, code)};
  module->handle = reinterpret_cast<void*>(h);
  utf8_from_wide(full.c_str(), &module->path);
  return {module_loaded, ""};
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

bool module_is_folder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string module_full_path(const std::string& path) {
  char full[PATH_MAX];
  if (realpath(path.c_str(), full) != nullptr) return full;
  return path;
}

namespace {

// format_problem says what a file that dlopen refused is, where its first
// bytes tell: a module of another system or processor, or no module at all;
// empty where they do not (dlopen's own words then say why).
std::string format_problem(const std::string& file) {
  unsigned char head[20] = {0};
  FILE* f = fopen(file.c_str(), "rb");
  if (f == nullptr) return "";
  const size_t n = fread(head, 1, sizeof head, f);
  fclose(f);
  if (n >= 2 && head[0] == 'M' && head[1] == 'Z') {
    return "a Windows module (PE), not one this system loads: use the build's " VORLA_MODULE_FILE;
  }
  if (n < sizeof head || memcmp(head, "\x7f" "ELF", 4) != 0) return "not a module: it has no ELF header";
  const int bits = head[4] == 2 ? 64 : 32, own_bits = sizeof(void*) == 8 ? 64 : 32;
  if (bits != own_bits) {
    return "a " + std::to_string(bits) + "-bit module, and this program is " + std::to_string(own_bits) +
           "-bit: use the module's " + std::to_string(own_bits) + "-bit build";
  }
  return "";
}

}  // namespace

load_result module_open(const std::string& path, loaded_module* module) {
  // dlopen searches the library path for a name without a slash; the full
  // path names the one file.
  std::string full = module_full_path(path);
  std::string file = full.find('/') == std::string::npos ? "./" + full : full;
  void* h = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    const char* why = dlerror();
    const std::string problem = format_problem(file);
    return {module_refused, !problem.empty() ? problem : why ? why : "unknown error"};
  }
  module->handle = h;
  module->path = full;
  return {module_loaded, ""};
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
