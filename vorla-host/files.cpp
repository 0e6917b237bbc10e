// What files.h promises that is the same on every system; the rest is in
// system_posix.cpp and system_windows.cpp.
#include "files.h"

#include <errno.h>
#include <signal.h>
#include <string.h>

#include "system.h"

namespace {

// The longest name a folder takes, in bytes (Linux) or UTF-16 units
// (Windows); a temporary file's name stays within it.
constexpr size_t longest_name = 255;
// The random or counted part of a temporary file's name.
constexpr size_t temporary_suffix = 16;

volatile sig_atomic_t stopped_by = 0;

}  // namespace

std::string cause(int error) { return strerror(error); }

std::string folder_of(const std::string& path) {
  size_t slash = path.find_last_of(path_separators());
  if (slash == std::string::npos) return ".";
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  size_t slash = path.find_last_of(path_separators());
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string unchanged_hint(const source_file& source) {
  return "changed while being " + (source.doing.empty() ? std::string("rewritten") : source.doing) +
         " (written, replaced or removed by another program)";
}

std::string temporary_prefix(const std::string& target) {
  std::string name = name_of(target);
  const size_t room = longest_name - temporary_suffix - sizeof(".") - sizeof(".vorla-") + 2;
  if (name.size() > room) {
    name.resize(room);
    // Not in the middle of a UTF-8 sequence.
    while (!name.empty() && (static_cast<unsigned char>(name.back()) & 0xc0) == 0x80) name.pop_back();
    if (!name.empty() && static_cast<unsigned char>(name.back()) >= 0xc0) name.pop_back();
  }
  return "." + name + ".vorla-";
}

void note_stop(int signal) { stopped_by = signal; }

int stop_signal() { return stopped_by; }

bool replacement_possible(const source_file& source, std::string* why) {
  replacement r{};
  r.fd = -1;
  const bool possible = begin_replacement(source, &r, why) && take_identity(source, r, why);
  abandon_replacement(&r);
  return possible;
}

bool write_replacement(replacement* r, const char* bytes, size_t n) {
  while (n > 0 && r->failure.empty()) {
    long put = write_some(r->fd, bytes, n);
    if (put <= 0) {
      r->failure = "cannot write " + r->temporary + ": " + cause(put < 0 ? errno : EIO);
      break;
    }
    bytes += size_t(put);
    n -= size_t(put);
  }
  return r->failure.empty();
}
