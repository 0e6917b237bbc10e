// What every command of vorla-host shares: finding and binding the module,
// reporting, the scan outcome of view and seal.
#include "commands.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "binding.h"
#include "files.h"
#include "plugin/bind.h"

#if !defined(VORLA_INSTALLED_MODULE)
#define VORLA_INSTALLED_MODULE ""
#endif

namespace {

std::string module_path(const host_options& options) {
  if (!options.module_path.empty()) return options.module_path;
  std::string beside = module_default_path();
  const char* installed = VORLA_INSTALLED_MODULE;
  if (installed[0] == '\0' || file_readable(beside)) return beside;
  size_t slash = beside.find_last_of("/\\");
  std::string dir = beside.substr(0, slash == std::string::npos ? 0 : slash + 1);
  std::string rest = installed;
  // "bin/../lib" shown as "lib": each leading ".." takes off one directory.
  while (rest.compare(0, 3, "../") == 0 && dir.size() > 1) {
    size_t up = dir.find_last_of('/', dir.size() - 2);
    if (up == std::string::npos) break;
    dir.erase(up + 1);
    rest.erase(0, 3);
  }
  std::string other = dir + rest;
  return file_readable(other) ? other : beside;
}

}  // namespace

bool open_module(const host_options& options, bound_module* module) {
  std::string error;
  if (!bind_module(module_path(options), module, &error)) {
    if (options.module_path.empty()) error += "; name a module with --module PATH";
    complain(error);
    return false;
  }
  return true;
}

bool scan_outcome(scan_result r, int error, const std::string& handler_error, std::string* why) {
  if (!handler_error.empty()) {
    *why = handler_error;
  } else if (r == scan_read_failed) {
    *why = std::string("cannot read: ") + strerror(error);
  } else if (r == scan_write_failed) {
    *why = "cannot write";
  } else {
    return true;
  }
  return false;
}

bool write_to_output(void* context, const char* bytes, size_t n) {
  output* out = static_cast<output*>(context);
  out_append(out, bytes, n);
  return !out->failed;
}

bool bind_codec(const host_options& options, bound_module* module, codec* c) {
  if (!open_module(options, module)) return false;
  std::string why;
  c->release = module->release;
  if ((c->encode = codec_entry(*module, "encode", &why)) == nullptr ||
      (c->decode = codec_entry(*module, "decode", &why)) == nullptr) {
    complain(why);
    unbind_module(module);
    return false;
  }
  return true;
}

void report_at(const std::string& name, const token_place& at, const std::string& why) {
  std::string line = name + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) + ": " + why + "\n";
  fwrite(line.data(), 1, line.size(), stderr);
  fflush(stderr);
}

std::string broken_tag_text(const found_token& t) {
  return std::string("an opening tag " VORLA_TOKEN_TAG " that no whole token follows (") + t.fault +
         "): find the token it belongs to and mend it";
}

size_t bounded_length(const char* s, size_t limit) {
  const void* end = memchr(s, '\0', limit);
  return end ? size_t(static_cast<const char*>(end) - s) : limit;
}

namespace {
bool error_lost = false;
}

void complain(const std::string& message) {
  std::string line = "vorla-host: " + message + "\n";
  if (fwrite(line.data(), 1, line.size(), stderr) != line.size() || fflush(stderr) != 0) error_lost = true;
}

bool error_output_lost() { return error_lost; }

