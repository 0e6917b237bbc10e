// The names of paths and of temporary files, the same on every system over
// each system's separators (system/files.h).
#include "system/files.h"

namespace {

// The longest name a folder takes, in bytes (Linux) or UTF-16 units
// (Windows); a temporary file's name stays within it.
constexpr size_t longest_name = 255;
// The random or counted part of a temporary file's name.
constexpr size_t temporary_suffix = 16;

}  // namespace

std::string folder_of(const std::string& path) {
  size_t slash = path.find_last_of(path_separators());
  if (slash == std::string::npos) return ".";
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  size_t slash = path.find_last_of(path_separators());
  return slash == std::string::npos ? path : path.substr(slash + 1);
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
