// A VORLA host in C++11: loads the module named on its command line, binds
// it through MAGIC_BIND, encodes a text and decodes the token through the
// table, and hands each block back to vorla_free when its owner goes out of
// scope.
//
// From a checkout, after a build of the native preset:
//
//   c++ -std=c++11 -Wall -Wextra -Werror -Ibuild/native/include examples/host.cpp -ldl -o host-cpp
//   ./host-cpp build/native/bin/Vorla.so 'hello, VORLA'
//
// From an installed package: examples/consumer/CMakeLists.txt builds it with
// find_package(Vorla) and the installed module's path as its default, or use
// pkg-config's flags as host.c says.
#define VORLA_NO_PROTOTYPES  // the functions come from the module at run time
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <vorla/bind.h>

#if defined(_WIN32)
#include <windows.h>
using module_handle = HMODULE;
static module_handle load_module(const char* path) { return LoadLibraryA(path); }
static void unload_module(module_handle m) { FreeLibrary(m); }
// FARPROC and the module's function types are both function pointers.
template <typename F>
static F module_function(module_handle m, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(m, name)));
}
#else
#include <dlfcn.h>
using module_handle = void*;
static module_handle load_module(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
static void unload_module(module_handle m) { dlclose(m); }
// POSIX guarantees that dlsym's object pointer converts to a function pointer.
template <typename F>
static F module_function(module_handle m, const char* name) {
  return reinterpret_cast<F>(dlsym(m, name));
}
#endif

namespace {

// A block encode or decode returned, released through the module's own
// vorla_free, whatever C runtime this host was built with.
struct block_release {
  vorla_free_fn release;
  void operator()(char* block) const { release(block); }
};
using module_block = std::unique_ptr<char, block_release>;

vorla_codec_fn table_codec(const BIND_MODULE& record, const char* name) {
  for (uint16_t i = 0; i < record.function_count; i++) {
    const BIND_FUNCTION& f = record.functions[i];
    if (std::strcmp(f.name, name) == 0 && f.argument_count == 1) return reinterpret_cast<vorla_codec_fn>(f.function);
  }
  return nullptr;
}

int run(module_handle module, const char* path, const std::string& text) {
  auto bind = module_function<vorla_bind_fn>(module, "MAGIC_BIND");
  auto release = module_function<vorla_free_fn>(module, "vorla_free");
  const BIND_MODULE* record = bind != nullptr ? bind() : nullptr;
  if (release == nullptr || record == nullptr || std::strcmp(record->name, "VORLA") != 0) {
    std::fprintf(stderr, "host-cpp: %s is no VORLA module\n", path);
    return 1;
  }
  vorla_codec_fn encode = table_codec(*record, "encode");
  vorla_codec_fn decode = table_codec(*record, "decode");
  if (encode == nullptr || decode == nullptr) {
    std::fprintf(stderr, "host-cpp: %s lists no encode and decode\n", path);
    return 1;
  }
  module_block token(encode(text.c_str()), block_release{release});
  module_block back(token ? decode(token.get()) : nullptr, block_release{release});
  if (!token || !back) {
    std::fprintf(stderr, "host-cpp: the module's heap could not supply a block\n");
    return 1;
  }
  std::printf("module %s, %u functions\n", record->name, static_cast<unsigned>(record->function_count));
  std::printf("token  %s\n", token.get());
  std::printf("text   %s\n", back.get());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef VORLA_MODULE
  // A build that found the installed package knows where its module is.
  const char* path = argc > 1 ? argv[1] : VORLA_MODULE;
#else
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s MODULE [TEXT]\n", argv[0]);
    return 2;
  }
  const char* path = argv[1];
#endif
  module_handle module = load_module(path);
  if (module == nullptr) {
    std::fprintf(stderr, "host-cpp: cannot load %s\n", path);
    return 1;
  }
  // The blocks are released inside run, before the module goes.
  int status = run(module, path, argc > 2 ? argv[2] : "hello, VORLA");
  unload_module(module);
  return status;
}
