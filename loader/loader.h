// Loading a module at run time as a host does: dlopen on Linux, LoadLibrary
// on Windows. Nothing of the module is linked in.
#ifndef VORLA_LOADER_LOADER_H
#define VORLA_LOADER_LOADER_H

#include <string>

struct loaded_module {
  void* handle;
  std::string path;  // the full path of the file loaded
};

// load_result is how module_open ended.
enum load_status {
  module_loaded,
  module_path_not_utf8,  // Windows: a path it cannot pass to the system
  module_refused,        // the system's loader refused it
};
struct load_result {
  load_status status;
  std::string cause;  // why not, in words: the system loader's own where it refused
};

// module_open loads exactly the file at path, relative to the current folder
// when it is not absolute, never one the loader's search finds under that
// name; its own imports resolve as for any host.
load_result module_open(const std::string& path, loaded_module* module);

// module_is_folder is true when path names a folder, which no loader takes
// for a module.
bool module_is_folder(const std::string& path);

// module_full_path is path made absolute against the current folder, or
// path itself where that fails.
std::string module_full_path(const std::string& path);

// module_symbol is the address of the exported name, or null.
void* module_symbol(const loaded_module& module, const char* name);

// module_ordinal is the address of the export with that ordinal, or null;
// always null where the loader has no ordinals.
void* module_ordinal(const loaded_module& module, unsigned ordinal);

void module_close(loaded_module* module);

// module_default_path is the module built beside the running program,
// VORLA_MODULE_FILE (the build gives its name), as a full path; empty where
// the program's own folder cannot be found, never a name the current
// folder would complete.
std::string module_default_path();

// Paths are UTF-8 on every system; on Windows they are opened through the
// wide (UTF-16) functions, so every name a folder can hold can be given.
#if defined(_WIN32)
// utf8_from_wide is the UTF-8 form of a UTF-16 string; false where it holds
// a lone surrogate, which has none.
bool utf8_from_wide(const wchar_t* wide, std::string* utf8);
// wide_from_utf8 is the UTF-16 form of a UTF-8 string; false where it is not
// UTF-8.
bool wide_from_utf8(const std::string& utf8, std::wstring* wide);
// system_reason is the system's words for a Windows error code.
std::string system_reason(unsigned long code);
#endif

#endif
