/*
 * Opens files for reading and replaces a file's content in steps that either finish or leave the
 * target alone. A replacement goes through begin, any number of writes, then commit or abandon;
 * the replacement struct carries the open descriptor, both paths and the first write error from
 * one step to the next. A non-empty temporary name means there is a file to remove and a negative
 * descriptor means nothing is open, so cleaning up works from whichever step failed.
 */
#include "files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#include <windows.h>

#include "loader.h"
#else
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>
#endif

namespace {

std::string cause(int error) { return strerror(error); }

// folder_of is the folder part of path, "." for a bare name.
std::string folder_of(const std::string& path) {
#if defined(_WIN32)
  size_t slash = path.find_last_of("/\\");
#else
  size_t slash = path.find_last_of('/');
#endif
  if (slash == std::string::npos) return ".";
  // The root keeps its slash: "/a" gives "/", while "dir/a" gives "dir".
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
#if defined(_WIN32)
  size_t slash = path.find_last_of("/\\");
#else
  size_t slash = path.find_last_of('/');
#endif
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

#if defined(_WIN32)
// wide is the UTF-16 form of a UTF-8 path; one that is not UTF-8 becomes a
// name no file has, so opening it fails.
std::wstring wide(const std::string& path) {
  std::wstring w;
  if (!wide_from_utf8(path, &w)) w = L"<";
  return w;
}

std::string system_cause(DWORD code) {
  // Starts empty, so a code without a system message falls through to "error N" below.
  char text[256] = "";
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                 sizeof text, nullptr);
  std::string reason = text;
  // System messages end in a period and a line break, which would split a one-line error.
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ' ||
                             reason.back() == '.'))
    reason.pop_back();
  return reason.empty() ? "error " + std::to_string(code) : reason;
}
#endif

// close_descriptor closes fd, if it is open, and marks it closed.
void close_descriptor(int* fd) {
  // The test and the reset to -1 make a second call do nothing, so abandon_replacement may follow
  // a commit that has closed the descriptor itself.
  if (*fd >= 0) {
#if defined(_WIN32)
    _close(*fd);
#else
    close(*fd);
#endif
  }
  *fd = -1;
}

}  // namespace

bool file_readable(const std::string& path) {
  input_file f;
  std::string why;
  if (!open_input(path, &f, &why)) return false;
  close_input(&f);
  return true;
}

bool open_input(const std::string& path, input_file* file, std::string* why) {
#if defined(_WIN32)
  file->fd = _wopen(wide(path).c_str(), _O_RDONLY | _O_BINARY);
#else
  file->fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
#endif
  if (file->fd < 0) {
    *why = "cannot open: " + cause(errno);
    return false;
  }
  struct stat st;
  // POSIX opens a directory for reading without complaint and only the read fails, so it is turned
  // away here. If fstat itself fails, the file is still accepted.
  if (fstat(file->fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close_input(file);
    *why = "cannot read: " + cause(EISDIR);
    return false;
  }
  return true;
}

long read_input_file(void* file, char* to, size_t n) {
  int fd = static_cast<input_file*>(file)->fd;
#if defined(_WIN32)
  return _read(fd, to, static_cast<unsigned>(n));
#else
  ssize_t got;
  // A signal that arrives before any data makes read fail with EINTR; that is no fault of the
  // file, so the read is repeated.
  do {
    got = read(fd, to, n);
  } while (got < 0 && errno == EINTR);
  return static_cast<long>(got);
#endif
}

void close_input(input_file* file) { close_descriptor(&file->fd); }

std::string replacement_target(const std::string& path) {
#if defined(_WIN32)
  return path;
#else
  char full[PATH_MAX];
  // realpath needs an existing file; where it fails, path is used as given.
  return realpath(path.c_str(), full) != nullptr ? std::string(full) : path;
#endif
}

bool begin_replacement(const std::string& target, replacement* r, std::string* why) {
  r->target = target;
  // An error left from an earlier use would make the writes and the commit fail at once.
  r->failure.clear();
  const std::string folder = folder_of(target);
  // For "d/a.txt" this is "d/.a.txt.vorla-". Staying in the target's folder keeps the rename
  // within one file system, which rename requires.
  const std::string prefix = folder + "/." + name_of(target) + ".vorla-";
#if defined(_WIN32)
  // A name no other run has: this process's number and a count.
  static unsigned serial = 0;
  for (int attempt = 0; attempt < 100; attempt++) {
    r->temporary = prefix + std::to_string(_getpid()) + "-" + std::to_string(++serial);
    r->fd = _wopen(wide(r->temporary).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                   _S_IREAD | _S_IWRITE);
    // Only a name already taken is worth another try; other errors would just repeat.
    if (r->fd >= 0 || errno != EEXIST) break;
  }
#else
  // mkostemp overwrites the six X's in place, so temporary then holds the real name, and it
  // creates the file with mode 0600.
  r->temporary = prefix + "XXXXXX";
  r->fd = mkostemp(&r->temporary[0], O_CLOEXEC);
#endif
  if (r->fd < 0) {
    *why = "cannot create a temporary file in " + folder + ": " + cause(errno);
    r->temporary.clear();
    return false;
  }
  return true;
}

bool write_replacement(replacement* r, const char* bytes, size_t n) {
  // write may take less than asked: with n at 10 and 6 taken, the next round writes the last 4.
  // After an earlier failure nothing is written, so the first cause is kept.
  while (n > 0 && r->failure.empty()) {
#if defined(_WIN32)
    int put = _write(r->fd, bytes, static_cast<unsigned>(n));
#else
    ssize_t put = write(r->fd, bytes, n);
    if (put < 0 && errno == EINTR) continue;
#endif
    if (put <= 0) {
      // A write of 0 bytes sets no errno, so EIO is reported in its place.
      r->failure = "cannot write " + r->temporary + ": " + cause(put < 0 ? errno : EIO);
      break;
    }
    bytes += put;
    n -= size_t(put);
  }
  return r->failure.empty();
}

bool commit_replacement(replacement* r, std::string* why) {
  // Even a caller that ignored write_replacement's result cannot commit a partial file.
  if (!r->failure.empty()) {
    *why = r->failure;
    abandon_replacement(r);
    return false;
  }
#if defined(_WIN32)
  bool flushed = _commit(r->fd) == 0;
  int error = errno;
  bool closed = _close(r->fd) == 0;
  r->fd = -1;
  if (!flushed || !closed) {
    *why = "cannot write " + r->temporary + ": " + cause(flushed ? errno : error);
    abandon_replacement(r);
    return false;
  }
  // Windows keeps no mode beyond read-only, and a read-only file cannot be
  // replaced: MoveFileEx refuses, and the temporary file, still writable,
  // is removed.
  if (!MoveFileExW(wide(r->temporary).c_str(), wide(r->target).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    *why = "cannot replace the file: " + system_cause(GetLastError());
    abandon_replacement(r);
    return false;
  }
#else
  struct stat original;
  // Where there is no target yet, the temporary file keeps the mode it was created with.
  bool have_mode = stat(r->target.c_str(), &original) == 0;
  if (have_mode && fchmod(r->fd, original.st_mode & 07777) != 0) {
    *why = "cannot give " + r->temporary + " the file's mode: " + cause(errno);
    abandon_replacement(r);
    return false;
  }
  // The data reaches the disk before the name does, so a crash leaves the
  // old file or the new one, never a part of either.
  bool flushed = fsync(r->fd) == 0;
  // Saved because close may change errno; the message names the flush error first, and the close
  // error only if the flush went well.
  int error = errno;
  bool closed = close(r->fd) == 0;
  r->fd = -1;
  if (!flushed || !closed) {
    *why = "cannot write " + r->temporary + ": " + cause(flushed ? errno : error);
    abandon_replacement(r);
    return false;
  }
  if (rename(r->temporary.c_str(), r->target.c_str()) != 0) {
    *why = "cannot replace the file: " + cause(errno);
    abandon_replacement(r);
    return false;
  }
  // The rename is a change to the folder, so the folder is flushed too. Failures are ignored here,
  // as the new file is already in place.
  int folder = open(folder_of(r->target).c_str(), O_RDONLY | O_CLOEXEC);
  if (folder >= 0) {
    fsync(folder);
    close(folder);
  }
#endif
  // The temporary name is gone after the rename; clearing it keeps a later abandon_replacement
  // from removing anything.
  r->temporary.clear();
  return true;
}

void abandon_replacement(replacement* r) {
  // Closed first, because Windows does not remove a file that is still open this way.
  close_descriptor(&r->fd);
#if defined(_WIN32)
  if (!r->temporary.empty()) _wremove(wide(r->temporary).c_str());
#else
  if (!r->temporary.empty()) remove(r->temporary.c_str());
#endif
  r->temporary.clear();
}
