#include "files.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#include <windows.h>

#include "loader.h"
#else
#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

namespace {

// The longest name a folder takes, in bytes (Linux) or UTF-16 units
// (Windows); a temporary file's name stays within it.
constexpr size_t longest_name = 255;
// The random or counted part of a temporary file's name.
constexpr size_t temporary_suffix = 16;

volatile sig_atomic_t stopped_by = 0;

std::string cause(int error) { return strerror(error); }

#if defined(_WIN32)
const char separators[] = "/\\";
#else
const char separators[] = "/";
#endif

// folder_of is the folder part of path, "." for a bare name.
std::string folder_of(const std::string& path) {
  size_t slash = path.find_last_of(separators);
  if (slash == std::string::npos) return ".";
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  size_t slash = path.find_last_of(separators);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string unchanged_hint(const source_file& source) {
  return "changed while being " + (source.doing.empty() ? std::string("rewritten") : source.doing) +
         " (written, replaced or removed by another program)";
}

}  // namespace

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

int stop_signal() { return stopped_by; }

bool write_replacement(replacement* r, const char* bytes, size_t n) {
  while (n > 0 && r->failure.empty()) {
#if defined(_WIN32)
    int put = _write(r->fd, bytes, static_cast<unsigned>(n));
#else
    ssize_t put = write(r->fd, bytes, n);
    if (put < 0 && errno == EINTR) continue;
#endif
    if (put <= 0) {
      r->failure = "cannot write " + r->temporary + ": " + cause(put < 0 ? errno : EIO);
      break;
    }
    bytes += put;
    n -= size_t(put);
  }
  return r->failure.empty();
}

#if defined(_WIN32)

namespace {

std::wstring wide(const std::string& path) {
  std::wstring w;
  // A path that is not UTF-8 becomes a name no file has, so opening it fails.
  if (!wide_from_utf8(path, &w)) w = L"<";
  return w;
}

std::string system_cause(DWORD code) {
  wchar_t text[256] = L"";
  FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text, 256,
                 nullptr);
  std::string reason;
  utf8_from_wide(text, &reason);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ' ||
                             reason.back() == '.'))
    reason.pop_back();
  return reason.empty() ? "error " + std::to_string(code) : reason;
}

int64_t ticks(const FILETIME& t) { return int64_t(uint64_t(t.dwHighDateTime) << 32 | t.dwLowDateTime); }

BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      stopped_by = SIGINT;
      return TRUE;
    case CTRL_CLOSE_EVENT:
      // The process ends when this returns; the work stops meanwhile.
      stopped_by = 1;  // SIGHUP
      Sleep(5000);
      return TRUE;
    default:
      return FALSE;
  }
}

// The attributes a replacement takes; read-only is refused before.
constexpr DWORD kept_attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

}  // namespace

bool file_readable(const std::string& path) {
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

bool identify(const std::string& path, file_identity* id, std::string* why) {
  HANDLE h = CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *why = "cannot open: " + system_cause(GetLastError());
    return false;
  }
  BY_HANDLE_FILE_INFORMATION about;
  bool ok = GetFileInformationByHandle(h, &about) != 0;
  if (!ok) *why = "cannot read what it is: " + system_cause(GetLastError());
  CloseHandle(h);
  *id = {about.dwVolumeSerialNumber, uint64_t(about.nFileIndexHigh) << 32 | about.nFileIndexLow};
  return ok;
}

bool open_source(const std::string& path, bool to_rewrite, source_file* file, std::string* why) {
  *file = source_file{};
  file->fd = -1;
  file->path = path;
  file->target = path;
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    *why = "cannot open: " + (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND
                                  ? std::string("No such file or directory")
                                  : system_cause(code));
    return false;
  }
  BY_HANDLE_FILE_INFORMATION about;
  if (!GetFileInformationByHandle(h, &about)) {
    *why = "cannot read what it is: " + system_cause(GetLastError());
    CloseHandle(h);
    return false;
  }
  const char* refusal = nullptr;
  if (about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    refusal = "is a folder, not a regular file: only regular files are rekeyed";
  } else if (GetFileType(h) != FILE_TYPE_DISK) {
    refusal = "is not a regular file (a device or a pipe): only regular files are rekeyed";
  }
  if (refusal != nullptr) {
    *why = refusal;
    CloseHandle(h);
    return false;
  }
  if (about.nNumberOfLinks > 1) {
    *why = "has " + std::to_string(about.nNumberOfLinks) +
           " names (hard links): a new file under this one would leave the old tokens under the others";
    CloseHandle(h);
    return false;
  }
  if (to_rewrite && (about.dwFileAttributes & FILE_ATTRIBUTE_READONLY)) {
    *why = "is read-only: clear its read-only attribute to rekey it";
    CloseHandle(h);
    return false;
  }
  OVERLAPPED whole{};
  DWORD how = LOCKFILE_FAIL_IMMEDIATELY | (to_rewrite ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  if (!LockFileEx(h, how, 0, MAXDWORD, MAXDWORD, &whole)) {
    *why = "is locked by another process (another rekey of it?)";
    CloseHandle(h);
    return false;
  }
  file->locked = true;
  file->fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
  if (file->fd < 0) {
    *why = "cannot open: " + cause(errno);
    UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &whole);
    CloseHandle(h);
    return false;
  }
  file->handle = h;
  file->id = {about.dwVolumeSerialNumber, uint64_t(about.nFileIndexHigh) << 32 | about.nFileIndexLow};
  file->size = uint64_t(about.nFileSizeHigh) << 32 | about.nFileSizeLow;
  file->modified_ns = ticks(about.ftLastWriteTime);
  file->changed_ns = ticks(about.ftLastWriteTime);
  file->attributes = about.dwFileAttributes;
  return true;
}

long read_source(void* source, char* to, size_t n) {
  if (stopped_by != 0) {
    errno = EINTR;
    return -1;
  }
  return _read(static_cast<source_file*>(source)->fd, to, static_cast<unsigned>(n));
}

bool read_source_at(source_file* file, uint64_t offset, char* to, size_t n, std::string* why) {
  HANDLE h = static_cast<HANDLE>(file->handle);
  // A read at an offset moves the handle's position, from which the reading
  // in order goes on: it is put back after.
  LARGE_INTEGER zero{}, position{};
  if (!SetFilePointerEx(h, zero, &position, FILE_CURRENT)) {
    *why = "cannot read: " + system_cause(GetLastError());
    return false;
  }
  struct restore_position {
    HANDLE h;
    LARGE_INTEGER at;
    ~restore_position() { SetFilePointerEx(h, at, nullptr, FILE_BEGIN); }
  } restore{h, position};
  while (n > 0) {
    OVERLAPPED at{};
    at.Offset = DWORD(offset);
    at.OffsetHigh = DWORD(offset >> 32);
    DWORD got = 0;
    DWORD piece = n > (1u << 20) ? (1u << 20) : DWORD(n);
    if (!ReadFile(h, to, piece, &got, &at) || got == 0) {
      *why = "cannot read: " + system_cause(GetLastError());
      return false;
    }
    to += got;
    offset += got;
    n -= got;
  }
  return true;
}

void close_source(source_file* file) {
  if (file->locked) {
    OVERLAPPED whole{};
    UnlockFileEx(static_cast<HANDLE>(file->handle), 0, MAXDWORD, MAXDWORD, &whole);
    file->locked = false;
  }
  if (file->fd >= 0) _close(file->fd);  // closes the handle too
  file->fd = -1;
  file->handle = nullptr;
}

bool begin_replacement(const source_file& source, replacement* r, std::string* why) {
  r->failure.clear();
  const std::string folder = folder_of(source.target);
  const std::string prefix = folder + "\\" + temporary_prefix(source.target);
  // A name no other run has: this process's number and a count.
  static unsigned serial = 0;
  for (int attempt = 0; attempt < 100; attempt++) {
    r->temporary = prefix + std::to_string(_getpid()) + "-" + std::to_string(++serial);
    r->fd = _wopen(wide(r->temporary).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                   _S_IREAD | _S_IWRITE);
    if (r->fd >= 0 || errno != EEXIST) break;
  }
  if (r->fd < 0) {
    *why = "cannot create a temporary file in " + folder + ": " + cause(errno);
    r->temporary.clear();
    return false;
  }
  return true;
}

bool commit_replacement(replacement* r, source_file* source, std::string* why) {
  if (!r->failure.empty()) {
    *why = r->failure;
    abandon_replacement(r);
    return false;
  }
  bool flushed = _commit(r->fd) == 0;
  int error = errno;
  bool closed = _close(r->fd) == 0;
  r->fd = -1;
  if (!flushed || !closed) {
    *why = "cannot write " + r->temporary + ": " + cause(flushed ? errno : error);
    abandon_replacement(r);
    return false;
  }
  const std::wstring temporary = wide(r->temporary), target = wide(source->target);
  if (!SetFileAttributesW(temporary.c_str(), (source->attributes & kept_attributes) | FILE_ATTRIBUTE_NORMAL)) {
    *why = "cannot give " + r->temporary + " the file's attributes: " + system_cause(GetLastError());
    abandon_replacement(r);
    return false;
  }
  // Still the file that was read, unchanged: the same file under the name,
  // of the same size and time of writing.
  BY_HANDLE_FILE_INFORMATION now;
  file_identity id;
  std::string ignored;
  if (!GetFileInformationByHandle(static_cast<HANDLE>(source->handle), &now) ||
      !identify(source->target, &id, &ignored) || !(id == source->id) ||
      (uint64_t(now.nFileSizeHigh) << 32 | now.nFileSizeLow) != source->size ||
      ticks(now.ftLastWriteTime) != source->modified_ns) {
    *why = unchanged_hint(*source);
    abandon_replacement(r);
    return false;
  }
  if (stopped_by != 0) {
    *why = "stopped";
    abandon_replacement(r);
    return false;
  }
  // The lock goes with the handle, which the rename needs closed.
  close_source(source);
  if (!MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    *why = "cannot replace the file: " + system_cause(GetLastError());
    abandon_replacement(r);
    return false;
  }
  r->temporary.clear();
  return true;
}

void abandon_replacement(replacement* r) {
  if (r->fd >= 0) _close(r->fd);
  r->fd = -1;
  if (!r->temporary.empty()) _wremove(wide(r->temporary).c_str());
  r->temporary.clear();
}

std::vector<std::string> left_temporaries(const std::string& target) {
  std::vector<std::string> found;
  const std::string folder = folder_of(target);
  WIN32_FIND_DATAW entry;
  HANDLE h = FindFirstFileW(wide(folder + "\\" + temporary_prefix(target) + "*").c_str(), &entry);
  if (h == INVALID_HANDLE_VALUE) return found;
  do {
    std::string name;
    if (utf8_from_wide(entry.cFileName, &name)) found.push_back(folder + "\\" + name);
  } while (FindNextFileW(h, &entry));
  FindClose(h);
  return found;
}

void catch_stop_signals() { SetConsoleCtrlHandler(on_console_event, TRUE); }

#else

namespace {

std::string type_name(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "not a regular file";
}

int64_t nanoseconds(const struct timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

void on_stop(int signal) { stopped_by = signal; }

// copy_attributes gives to every extended attribute of from, ACLs among
// them (system.posix_acl_access); false with the one it could not copy named.
bool copy_attributes(int from, int to, std::string* why) {
  ssize_t size = flistxattr(from, nullptr, 0);
  if (size < 0) {
    if (errno == ENOTSUP) return true;  // a file system without them
    *why = "cannot list the file's extended attributes: " + cause(errno);
    return false;
  }
  std::string names(size_t(size), '\0');
  size = flistxattr(from, &names[0], names.size());
  if (size < 0) {
    *why = "cannot list the file's extended attributes: " + cause(errno);
    return false;
  }
  names.resize(size_t(size));
  std::string value;
  for (size_t at = 0; at < names.size(); at += strlen(&names[at]) + 1) {
    const char* name = &names[at];
    ssize_t n = fgetxattr(from, name, nullptr, 0);
    if (n >= 0) {
      value.resize(size_t(n));
      n = fgetxattr(from, name, &value[0], value.size());
    }
    if (n < 0 || fsetxattr(to, name, value.data(), size_t(n), 0) != 0) {
      *why = std::string("cannot keep the extended attribute ") + name + ": " + cause(errno);
      return false;
    }
  }
  return true;
}

}  // namespace

bool file_readable(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool identify(const std::string& path, file_identity* id, std::string* why) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    *why = "cannot open: " + cause(errno);
    return false;
  }
  *id = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
  return true;
}

bool open_source(const std::string& path, bool to_rewrite, source_file* file, std::string* why) {
  *file = source_file{};
  file->path = path;
  // Not blocking: a FIFO would wait here for a writer before it could be
  // refused.
  file->fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (file->fd < 0) {
    *why = "cannot open: " + cause(errno);
    return false;
  }
  struct stat st;
  if (fstat(file->fd, &st) != 0) {
    *why = "cannot read what it is: " + cause(errno);
  } else if (!S_ISREG(st.st_mode)) {
    *why = "is " + type_name(st.st_mode) + ", not a regular file: only regular files are rekeyed" +
           (S_ISDIR(st.st_mode) ? "" : " ('-' reads standard input)");
  } else if (st.st_nlink > 1) {
    *why = "has " + std::to_string(st.st_nlink) +
           " names (hard links): a new file under this one would leave the old tokens under the others";
  } else if (fcntl(file->fd, F_SETFL, fcntl(file->fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    *why = "cannot read: " + cause(errno);
  } else if (flock(file->fd, (to_rewrite ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    *why = errno == EWOULDBLOCK ? std::string("is locked by another process (another rekey of it?)")
                                : "cannot lock: " + cause(errno);
  } else {
    char full[PATH_MAX];
    file->target = realpath(path.c_str(), full) != nullptr ? std::string(full) : path;
    file->locked = true;
    file->id = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
    file->size = uint64_t(st.st_size);
    file->modified_ns = nanoseconds(st.st_mtim);
    file->changed_ns = nanoseconds(st.st_ctim);
    file->owner = st.st_uid;
    file->group = st.st_gid;
    file->mode = st.st_mode & 07777;
    return true;
  }
  close_source(file);
  return false;
}

long read_source(void* source, char* to, size_t n) {
  int fd = static_cast<source_file*>(source)->fd;
  ssize_t got;
  do {
    if (stopped_by != 0) {
      errno = EINTR;
      return -1;
    }
    got = read(fd, to, n);
  } while (got < 0 && errno == EINTR);
  return static_cast<long>(got);
}

bool read_source_at(source_file* file, uint64_t offset, char* to, size_t n, std::string* why) {
  while (n > 0) {
    ssize_t got = pread(file->fd, to, n, off_t(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      *why = "cannot read: " + cause(got < 0 ? errno : EIO);
      return false;
    }
    to += got;
    offset += uint64_t(got);
    n -= size_t(got);
  }
  return true;
}

void close_source(source_file* file) {
  if (file->fd >= 0) close(file->fd);  // the lock goes with it
  file->fd = -1;
  file->locked = false;
}

bool begin_replacement(const source_file& source, replacement* r, std::string* why) {
  r->failure.clear();
  const std::string folder = folder_of(source.target);
  r->temporary = folder + "/" + temporary_prefix(source.target) + "XXXXXX";
  r->fd = mkostemp(&r->temporary[0], O_CLOEXEC);
  if (r->fd < 0) {
    *why = "cannot create a temporary file in " + folder + ": " + cause(errno);
    r->temporary.clear();
    return false;
  }
  return true;
}

bool commit_replacement(replacement* r, source_file* source, std::string* why) {
  if (!r->failure.empty()) {
    *why = r->failure;
    abandon_replacement(r);
    return false;
  }
  // Owner and group first: a change of owner clears the set-id bits, which
  // the mode then gives back, to a file of the original's owner and group
  // only. Where they cannot be kept the file is not replaced.
  if (fchown(r->fd, source->owner, source->group) != 0) {
    *why = "cannot keep the owner and group (uid " + std::to_string(source->owner) + ", gid " +
           std::to_string(source->group) + ") of the file: " + cause(errno);
    abandon_replacement(r);
    return false;
  }
  if (!copy_attributes(source->fd, r->fd, why)) {
    abandon_replacement(r);
    return false;
  }
  if (fchmod(r->fd, source->mode) != 0) {
    *why = "cannot give " + r->temporary + " the file's mode: " + cause(errno);
    abandon_replacement(r);
    return false;
  }
  // The data reaches the disk before the name does, so a crash leaves the
  // old file or the new one, never a part of either.
  bool flushed = fsync(r->fd) == 0;
  int error = errno;
  bool closed = close(r->fd) == 0;
  r->fd = -1;
  if (!flushed || !closed) {
    *why = "cannot write " + r->temporary + ": " + cause(flushed ? errno : error);
    abandon_replacement(r);
    return false;
  }
  // Still the file that was read, unchanged, under its name.
  struct stat held, named;
  if (fstat(source->fd, &held) != 0 || stat(source->target.c_str(), &named) != 0 ||
      uint64_t(named.st_dev) != source->id.device || uint64_t(named.st_ino) != source->id.number ||
      uint64_t(held.st_size) != source->size || nanoseconds(held.st_mtim) != source->modified_ns ||
      nanoseconds(held.st_ctim) != source->changed_ns) {
    *why = unchanged_hint(*source);
    abandon_replacement(r);
    return false;
  }
  // A stop that came meanwhile leaves the file as it was.
  if (stopped_by != 0) {
    *why = "stopped";
    abandon_replacement(r);
    return false;
  }
  if (rename(r->temporary.c_str(), source->target.c_str()) != 0) {
    *why = "cannot replace the file: " + cause(errno);
    abandon_replacement(r);
    return false;
  }
  r->temporary.clear();
  int folder = open(folder_of(source->target).c_str(), O_RDONLY | O_CLOEXEC);
  if (folder >= 0) {
    fsync(folder);
    close(folder);
  }
  return true;
}

void abandon_replacement(replacement* r) {
  if (r->fd >= 0) close(r->fd);
  r->fd = -1;
  if (!r->temporary.empty()) unlink(r->temporary.c_str());
  r->temporary.clear();
}

std::vector<std::string> left_temporaries(const std::string& target) {
  std::vector<std::string> found;
  const std::string folder = folder_of(target), prefix = temporary_prefix(target);
  DIR* d = opendir(folder.c_str());
  if (d == nullptr) return found;
  while (dirent* entry = readdir(d)) {
    const std::string name = entry->d_name;
    // mkostemp's six characters follow the prefix.
    if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0) {
      found.push_back(folder + "/" + name);
    }
  }
  closedir(d);
  return found;
}

void catch_stop_signals() {
  struct sigaction action {};
  action.sa_handler = on_stop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: a read that waits returns, and the work stops
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

#endif
