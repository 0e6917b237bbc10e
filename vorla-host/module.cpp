// Finding and binding the module, and reading what it returns.
#include "module.h"
#include "binding.h"

#include <string.h>

#include "system/files.h"

#if !defined(VORLA_INSTALLED_MODULE)
#define VORLA_INSTALLED_MODULE ""
#endif

namespace {

std::string module_file(const std::string& given) {
  if (!given.empty()) return given;
  std::string beside = module_default_path();
  const char* installed = VORLA_INSTALLED_MODULE;
  // The default path stands when it is empty, when there is no installed path to try, or when its
  // file can be read.
  if (beside.empty() || installed[0] == '\0' || file_readable(beside)) return beside;
  size_t slash = beside.find_last_of("/\\");
  std::string dir = beside.substr(0, slash == std::string::npos ? 0 : slash + 1);
  std::string rest = installed;
  // "bin/../lib" shown as "lib": each leading ".." takes off one directory.
  while (rest.compare(0, 3, "../") == 0 && dir.size() > 1) {
    // Searching from size - 2 skips dir's own trailing slash: "/opt/x/bin/" becomes "/opt/x/" as
    // "../lib/m" becomes "lib/m". The loop's size test keeps that subtraction from wrapping.
    size_t up = dir.find_last_of('/', dir.size() - 2);
    if (up == std::string::npos) break;
    dir.erase(up + 1);
    rest.erase(0, 3);
  }
  std::string other = dir + rest;
  // With neither file readable, the default path is the one handed on to bind_module.
  return file_readable(other) ? other : beside;
}

}  // namespace

failure bind_module_named(const std::string& path, bound_module* module) {
  const std::string file = module_file(path);
  if (file.empty()) {
    return fail(failure_binding,
                "cannot find the folder vorla-host runs from, where its module is; name a module with --module PATH");
  }
  failure f = bind_module(file, module);
  return path.empty() ? followed_by(f, "; name a module with --module PATH") : f;
}

failure take_codec(const bound_module& module, bool with_encode, bool with_decode, codec* c) {
  *c = codec{nullptr, nullptr, module.release};
  failure f;
  if (with_encode) f = codec_function(module, "encode", &c->encode);
  if (!failed(f) && with_decode) f = codec_function(module, "decode", &c->decode);
  return f;
}

failure bind_codec(const std::string& path, bound_module* module, codec* c, bool with_decode) {
  failure f = bind_module_named(path, module);
  if (!failed(f) && failed(f = take_codec(*module, true, with_decode, c))) unbind_module(module);
  return f;
}

failure module_returned_null(const std::string& whose) {
  return fail(failure_module, whose + " returned a null pointer: its heap could not supply a block");
}

size_t bounded_length(const char* s, size_t limit) {
  const void* end = memchr(s, '\0', limit);
  return end ? size_t(static_cast<const char*>(end) - s) : limit;
}
