// What every command of vorla-host shares: finding and binding the module,
// the scan outcome of view and seal.
#include "commands.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "binding.h"
#include "failure.h"
#include "files.h"
#include "plugin/bind.h"
#include "reports.h"
#include "system.h"
#include "verify.h"

#if !defined(VORLA_INSTALLED_MODULE)
#define VORLA_INSTALLED_MODULE ""
#endif

namespace {

// A given path is returned untested. Otherwise the file beside the program wins if it is readable,
// then the installed one. When neither can be read the result is still the one beside, so the
// failed bind is about that path.
std::string module_file(const std::string& given) {
  if (!given.empty()) return given;
  std::string beside = module_default_path();
  const char* installed = VORLA_INSTALLED_MODULE;
  if (beside.empty() || installed[0] == '\0' || file_readable(beside)) return beside;
  size_t slash = beside.find_last_of("/\\");
  // The separator stays on dir, since rest is appended directly.
  std::string dir = beside.substr(0, slash == std::string::npos ? 0 : slash + 1);
  std::string rest = installed;
  // "bin/../lib" shown as "lib": each leading ".." takes off one directory.
  while (rest.compare(0, 3, "../") == 0 && dir.size() > 1) {
    // Searching from size - 2 skips the trailing slash: "/usr/bin/" with "../lib/x" becomes
    // "/usr/" with "lib/x".
    size_t up = dir.find_last_of('/', dir.size() - 2);
    if (up == std::string::npos) break;
    dir.erase(up + 1);
    rest.erase(0, 3);
  }
  std::string other = dir + rest;
  return file_readable(other) ? other : beside;
}

}  // namespace

failure open_module(const std::string& path, bound_module* module) {
  std::string why;
  const std::string file = module_file(path);
  if (file.empty()) {
    return error("cannot find the folder vorla-host runs from, where its module is; name a module with --module PATH");
  }
  if (bind_module(file, module, &why)) return succeeded();
  if (path.empty()) why += "; name a module with --module PATH";
  return error(why);
}

// On success the caller must unbind module; on failure nothing stays bound and c must not be used,
// though some of its fields may be set.
failure bind_codec(const std::string& path, bound_module* module, codec* c) {
  failure f = open_module(path, module);
  if (failed(f)) return f;
  std::string why;
  c->release = module->release;
  if ((c->encode = codec_entry(*module, "encode", &why)) == nullptr ||
      (c->decode = codec_entry(*module, "decode", &why)) == nullptr) {
    unbind_module(module);
    return error(why);
  }
  return succeeded();
}

std::string left_as_it_was(const std::string& why) {
  // sizeof counts the terminator, hence the - 1. The length test below must come first, or
  // why.size() - n would wrap for a short message.
  const size_t n = sizeof no_such_file - 1;
  const bool missing = why.size() >= n && why.compare(why.size() - n, n, no_such_file) == 0;
  return missing ? why : why + file_as_it_was;
}

std::string edit_tag(const std::string& target) {
  // FNV-1a: a short name that the same path always gives.
  uint64_t h = 0xcbf29ce484222325u;
  // Without the cast, bytes above 0x7f would sign-extend where char is signed and give another tag
  // for the same path.
  for (char c : target) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
  // Sixteen digits, zero-padded, and the terminator.
  char hex[17];
  snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return hex;
}

// The tag comes from target alone, so another spelling of the same file finds other folders; path
// is what the message shows.
void report_left_copies(const char* command, const std::string& path, const std::string& target) {
  for (const std::string& folder : left_private(path, edit_tag(target))) {
    report(std::string(command) + ": " + path + ": " + folder +
           " is left by an edit of it that did not end (a crash, kill -9) and may hold its texts in the clear: "
           "remove it and what it holds");
  }
}

// The handler's own message takes precedence over r. A read failure during a stop falls through to
// success here.
failure scan_outcome(scan_result r, int error_number, const std::string& handler_error, const std::string& name) {
  if (!handler_error.empty()) return error(handler_error);
  // A read that a stop broke off is the stop, which the command reports.
  if (r == scan_read_failed && stop_signal() == 0) {
    return error(std::string(name == "-" ? "cannot read standard input: " : "cannot read: ") + strerror(error_number));
  }
  if (r == scan_write_failed) return error("cannot write");
  return succeeded();
}

// Returning false once the output has failed tells the caller that further bytes are pointless.
bool write_to_output(void* context, const char* bytes, size_t n) {
  output* out = static_cast<output*>(context);
  out_append(out, bytes, n);
  return !out->failed;
}

std::string broken_tag_text(const found_token& t) {
  return std::string("an opening tag " VORLA_TOKEN_TAG " that no whole token follows (") + t.fault +
         "): find the token it belongs to and mend it";
}

std::string null_result_text(const std::string& whose) {
  return whose + " returned a null pointer: its heap could not supply a block";
}

std::string text_too_long(size_t length, bool cut_offered) {
  return std::to_string(length) + " bytes, more than the " + std::to_string(text_limit) + " a token holds" +
         (cut_offered ? "; --cut takes the first " + std::to_string(text_limit) : "");
}

// Needs no terminator within limit: "abc" gives 3, and 32 nonzero bytes with a limit of 32 give
// 32.
size_t bounded_length(const char* s, size_t limit) {
  const void* end = memchr(s, '\0', limit);
  return end ? size_t(static_cast<const char*>(end) - s) : limit;
}
