// vorla-host on Linux and other POSIX systems: every call that differs from
// Windows, behind files.h, system.h and prompt.h.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/vfs.h>
#endif
#include <sys/wait.h>
#include <sys/xattr.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <set>
#include <string>

#include "commands.h"
#include "files.h"
#include "streams.h"
#include "prompt.h"
#include "system.h"

extern char** environ;

const char* path_separators() { return "/"; }

std::string cause_text(system_cause cause) { return strerror(cause.number); }

long write_some(int fd, const char* bytes, size_t n) {
  ssize_t put;
  do {
    put = write(fd, bytes, n);
  } while (put < 0 && errno == EINTR);
  return long(put);
}

// Standard streams.

long read_standard_input(void*, char* to, size_t n) {
  ssize_t got;
  do {
    got = read(0, to, n);
  } while (got < 0 && errno == EINTR && stop_signal() == 0);
  return static_cast<long>(got);
}

bool write_stream(int stream, const char* bytes, size_t n) {
  FILE* f = stream == 1 ? stdout : stderr;
  return fwrite(bytes, 1, n, f) == n && fflush(f) == 0;
}

void streams_ready() {
  // In order, so the lowest free number open() takes is the one closed.
  for (int fd = 0; fd <= 2; fd++) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
  }
}

bool stream_is_terminal(int stream) {
  return isatty(stream) != 0;
}

int stream_cause(int error) { return error; }

// Memory that may not be read.

// The kernel checks a write's source and fails with EFAULT where it may not
// be read, so passing bytes through a pipe reads them without the risk of a
// fault in this process.
int probe_pipe[2] = {-1, -1};

bool readable_piece(const void* address, void* out, size_t n) {
  if (probe_pipe[0] < 0 && pipe2(probe_pipe, O_CLOEXEC) != 0) return false;
  ssize_t written;
  do {
    written = write(probe_pipe[1], address, n);
  } while (written < 0 && errno == EINTR);
  if (written <= 0) return false;
  size_t have = 0;
  while (have < size_t(written)) {
    ssize_t got = read(probe_pipe[0], static_cast<char*>(out) + have, size_t(written) - have);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    have += size_t(got);
  }
  return size_t(written) == n;
}


// Files.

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

void on_stop(int signal) { note_stop(signal); }

// The file system flags (chattr) that a file's owner may set and that a
// replacement keeps: no dump, no atime, synchronous, compressed, secure
// deletion, undeletable.
#if defined(__linux__)
constexpr int kept_flags = FS_NODUMP_FL | FS_NOATIME_FL | FS_SYNC_FL | FS_COMPR_FL | FS_SECRM_FL | FS_UNRM_FL;
#endif

// copy_flags gives to the flags of from that a replacement keeps; a file
// system without flags has none to keep.
failure copy_flags(int from, int to) {
#if defined(__linux__)
  int source = 0, target = 0;
  if (ioctl(from, FS_IOC_GETFLAGS, &source) != 0) {
    if (errno == ENOTTY || errno == ENOTSUP || errno == EINVAL || errno == ENOSYS) return succeeded();
    return fail(failure_file, "cannot read the file's file system flags", errno_cause(errno));
  }
  if ((source & kept_flags) == 0) return succeeded();
  if (ioctl(to, FS_IOC_GETFLAGS, &target) != 0 ||
      (target = (target & ~kept_flags) | (source & kept_flags), ioctl(to, FS_IOC_SETFLAGS, &target)) != 0) {
    return fail(failure_file, "cannot keep the file's file system flags (chattr)", errno_cause(errno));
  }
#else
  (void)from;
  (void)to;
#endif
  return succeeded();
}

// copy_attributes gives to every extended attribute of from, ACLs among
// them (system.posix_acl_access); false with the one it could not copy named.
failure copy_attributes(int from, int to) {
  ssize_t size = flistxattr(from, nullptr, 0);
  if (size < 0) {
    if (errno == ENOTSUP) return succeeded();  // a file system without them
    return fail(failure_file, "cannot list the file's extended attributes", errno_cause(errno));
  }
  std::string names(size_t(size), '\0');
  size = flistxattr(from, &names[0], names.size());
  if (size < 0) return fail(failure_file, "cannot list the file's extended attributes", errno_cause(errno));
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
      return fail(failure_file, std::string("cannot keep the extended attribute ") + name, errno_cause(errno));
    }
  }
  return succeeded();
}

}  // namespace

bool file_readable(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

failure identify(const std::string& path, file_identity* id) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return fail(failure_file, "cannot open", errno_cause(errno));
  *id = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
  return succeeded();
}

namespace {

// unchangeable says why the file at fd can be neither replaced nor
// renamed over (chattr +i or +a), or nullptr.
const char* unchangeable(int fd) {
#if defined(__linux__)
  int flags = 0;
  if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return nullptr;
  if (flags & FS_IMMUTABLE_FL) return "is immutable (chattr +i): it cannot be replaced";
  if (flags & FS_APPEND_FL) return "is append-only (chattr +a): it cannot be replaced";
#else
  (void)fd;
#endif
  return nullptr;
}

// pseudo_file_system names the file system of fd when the kernel makes its
// files up (/proc, /sys and their kind): no temporary file can be made there
// and no rename is what it seems. nullptr for any other.
const char* pseudo_file_system(int fd) {
#if defined(__linux__)
  struct statfs about;
  if (fstatfs(fd, &about) != 0) return nullptr;
  static const struct {
    unsigned long type;
    const char* name;
  } pseudo[] = {
      {0x9fa0, "proc"},          {0x62656572, "sysfs"},    {0x64626720, "debugfs"}, {0x73636673, "securityfs"},
      {0x27e0eb, "cgroup"},      {0x63677270, "cgroup2"},  {0x74726163, "tracefs"}, {0xcafe4a11, "bpf"},
      {0x62656570, "configfs"},  {0x6165676c, "pstore"},   {0xde5e81e4, "efivarfs"}, {0x1cd1, "devpts"},
  };
  for (const auto& p : pseudo) {
    if (static_cast<unsigned long>(about.f_type) == p.type) return p.name;
  }
#else
  (void)fd;
#endif
  return nullptr;
}

}  // namespace

failure open_source(const std::string& path, source_use use, source_file* file) {
  *file = source_file{};
  file->path = path;
  // Not blocking: a FIFO would wait here for a writer before it could be
  // refused.
  file->fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (file->fd < 0) {
    return errno == ENOENT ? fail(failure_file, no_such_file) : fail(failure_file, "cannot open", errno_cause(errno));
  }
  struct stat st;
  // What keeps a file from being replaced: asked once, where it matters.
  const char* fixed = use != use_to_read ? unchangeable(file->fd) : nullptr;
  const char* pseudo = use != use_to_read ? pseudo_file_system(file->fd) : nullptr;
  failure f;
  if (fstat(file->fd, &st) != 0) {
    f = fail(failure_file, "cannot read what it is", errno_cause(errno));
  } else if (!S_ISREG(st.st_mode)) {
    f = fail(failure_file, "is " + type_name(st.st_mode) + ", not a regular file: only regular files are taken" +
                               (S_ISDIR(st.st_mode) ? "" : " ('-' reads standard input)"));
  } else if (fixed != nullptr) {
    f = fail(failure_file, fixed);
  } else if (pseudo != nullptr) {
    f = fail(failure_file, std::string("is on ") + pseudo +
                               ", a file system the kernel makes up, not a regular file on a disk: only regular "
                               "files are rewritten");
  } else if (use != use_to_read && faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES) {
    char mode[8];
    snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
    f = read_only(std::string("make it writable (its mode is ") + mode + ")");
  } else if (st.st_nlink > 1) {
    f = fail(failure_file, "has " + std::to_string(st.st_nlink) +
                               " names (hard links): a new file under this one would leave the old tokens under "
                               "the others");
  } else if (fcntl(file->fd, F_SETFL, fcntl(file->fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    f = fail(failure_file, "cannot read", errno_cause(errno));
  } else if (flock(file->fd, (use == use_to_rewrite ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    f = errno == EWOULDBLOCK ? fail(failure_file, "is locked by another process (another vorla-host at work on it?)")
                             : fail(failure_file, "cannot lock", errno_cause(errno));
  } else {
    char full[PATH_MAX];
    file->target = realpath(path.c_str(), full) != nullptr ? std::string(full) : path;
    file->locked = true;
    file->state = {{uint64_t(st.st_dev), uint64_t(st.st_ino)}, uint64_t(st.st_size), nanoseconds(st.st_mtim),
                   nanoseconds(st.st_ctim)};
    file->identity = {st.st_uid, st.st_gid, st.st_mode & 07777, 0};
    return succeeded();
  }
  close_source(file);
  return f;
}

long read_source(void* source, char* to, size_t n) {
  int fd = static_cast<source_file*>(source)->fd;
  ssize_t got;
  do {
    if (stop_signal() != 0) {
      errno = EINTR;
      return -1;
    }
    got = read(fd, to, n);
  } while (got < 0 && errno == EINTR);
  return static_cast<long>(got);
}

failure read_source_at(source_file* file, uint64_t offset, char* to, size_t n) {
  while (n > 0) {
    ssize_t got = pread(file->fd, to, n, off_t(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return fail(failure_file, "cannot read", errno_cause(got < 0 ? errno : EIO));
    to += got;
    offset += uint64_t(got);
    n -= size_t(got);
  }
  return succeeded();
}

void close_source(source_file* file) {
  if (file->fd >= 0) close(file->fd);  // the lock goes with it
  file->fd = -1;
  file->locked = false;
}

failure begin_replacement(const source_file& source, replacement* r) {
  const std::string folder = folder_of(source.target);
  r->temporary = folder + "/" + temporary_prefix(source.target) + "XXXXXX";
  r->fd = mkostemp(&r->temporary[0], O_CLOEXEC);
  if (r->fd < 0) {
    const int error = errno;
    r->temporary.clear();
    return fail(failure_file, "cannot create a temporary file in " + folder, errno_cause(error));
  }
  return succeeded();
}

// take_identity gives the temporary file what the source is: owner and
// group first (a change of owner clears the set-id bits, which the mode
// then gives back, to a file of the original's owner and group only), its
// extended attributes, its file system flags, its mode.
failure take_identity(const source_file& source, const replacement& r) {
  const source_identity& is = source.identity;
  if (fchown(r.fd, is.owner, is.group) != 0) {
    return fail(failure_file,
                "cannot keep the owner and group (uid " + std::to_string(is.owner) + ", gid " +
                    std::to_string(is.group) + ") of the file",
                errno_cause(errno));
  }
  failure f = copy_attributes(source.fd, r.fd);
  if (!failed(f)) f = copy_flags(source.fd, r.fd);
  if (!failed(f) && fchmod(r.fd, is.mode) != 0) {
    f = fail(failure_file, "cannot give " + r.temporary + " the file's mode", errno_cause(errno));
  }
  return f;
}

failure flush_replacement(replacement* r) {
  bool flushed = fsync(r->fd) == 0;
  int error = errno;
  bool closed = close(r->fd) == 0;
  r->fd = -1;
  if (!flushed || !closed) {
    return fail(failure_file, "cannot write " + r->temporary, errno_cause(flushed ? errno : error));
  }
  return succeeded();
}

std::vector<failure> flush_replacements(const std::vector<replacement*>& all) {
  std::vector<failure> results(all.size());
  std::vector<bool> done(all.size(), false);
  for (size_t i = 0; i < all.size(); i++) {
    if (done[i]) continue;
    struct stat first;
#if defined(__linux__)
    // One sync of the file system for all that lie on it: an fsync of each
    // waits for the disk once a file. Where it fails, each has its own.
    const bool together = fstat(all[i]->fd, &first) == 0 && syncfs(all[i]->fd) == 0;
#else
    const bool together = false;
#endif
    for (size_t j = i; j < all.size(); j++) {
      struct stat other;
      if (done[j] || (j > i && (!together || fstat(all[j]->fd, &other) != 0 || other.st_dev != first.st_dev))) {
        continue;
      }
      done[j] = true;
      if (!together) {
        results[j] = flush_replacement(all[j]);
        continue;
      }
      const bool closed = close(all[j]->fd) == 0;
      const int error = errno;
      all[j]->fd = -1;
      if (!closed) results[j] = fail(failure_file, "cannot write " + all[j]->temporary, errno_cause(error));
    }
  }
  return results;
}

bool source_unchanged(const source_file& source) {
  struct stat held, named;
  const source_state& was = source.state;
  return fstat(source.fd, &held) == 0 && stat(source.target.c_str(), &named) == 0 &&
         uint64_t(named.st_dev) == was.id.device && uint64_t(named.st_ino) == was.id.number &&
         uint64_t(held.st_size) == was.size && nanoseconds(held.st_mtim) == was.modified_ns &&
         nanoseconds(held.st_ctim) == was.changed_ns;
}

namespace {

// The folders a rename changed since they were last synced: each is synced
// once for all its renames, not once a file.
std::set<std::string> renamed_in;

}  // namespace

failure put_in_place(replacement* r, source_file* source) {
  if (rename(r->temporary.c_str(), source->target.c_str()) != 0) {
    return fail(failure_file, "cannot replace the file", errno_cause(errno));
  }
  r->temporary.clear();
  renamed_in.insert(folder_of(source->target));
  return succeeded();
}

void sync_renamed_folders() {
  for (const std::string& name : renamed_in) {
    int folder = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (folder >= 0) {
      fsync(folder);
      close(folder);
    }
  }
  renamed_in.clear();
}

bool held_elsewhere(const source_file&) { return false; }

failure rename_aside(replacement* r, const std::string& name) {
  // A second name, then the first one gone: rename would replace a file
  // that has the name.
  if (link(r->temporary.c_str(), name.c_str()) != 0) {
    failure f = fail(failure_file, "cannot name the new content " + name, errno_cause(errno));
    if (errno == EEXIST) f.reason = reason_name_taken;
    return f;
  }
  unlink(r->temporary.c_str());
  r->temporary = name;
  return succeeded();
}

void close_replacement(replacement* r) {
  if (r->fd >= 0) close(r->fd);
  r->fd = -1;
  r->temporary.clear();
}

void abandon_replacement(replacement* r) {
  if (r->fd >= 0) close(r->fd);
  r->fd = -1;
  if (!r->temporary.empty()) unlink(r->temporary.c_str());
  r->temporary.clear();
}

std::vector<std::string> folder_entries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* d = opendir(folder.c_str());
  if (d == nullptr) return names;
  while (dirent* entry = readdir(d)) {
    if (entry->d_name[0] == '.') names.push_back(entry->d_name);
  }
  closedir(d);
  return names;
}

bool is_temporary_of(const std::string& name, const std::string& prefix) {
  // mkostemp's six characters follow the prefix.
  return name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0;
}

void catch_stop_signals() {
  struct sigaction action {};
  action.sa_handler = on_stop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: a read that waits returns, and the work stops
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}


// edit's private copy and the editor.

namespace {

// in_memory says whether the folder at path is on a file system that lives
// in memory alone (tmpfs, ramfs): what is written there never reaches a disk.
bool in_memory(const char* path) {
#if defined(__linux__)
  struct statfs about;
  if (statfs(path, &about) != 0) return false;
  const unsigned long type = static_cast<unsigned long>(about.f_type);
  return type == 0x01021994 || type == 0x858458f6;  // TMPFS_MAGIC, RAMFS_MAGIC
#else
  (void)path;
  return false;
#endif
}

// A folder in memory where there is one: the copy never reaches a disk.
// XDG_RUNTIME_DIR only as the user's own, closed to everyone else, as that
// variable promises: one that others may enter or write is not used, nor one
// on a disk. Beside the file last, which make_private's caller says.
std::vector<std::string> private_bases(const std::string& beside) {
  std::vector<std::string> bases;
  struct stat st;
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/' && stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) &&
      st.st_uid == geteuid() && (st.st_mode & 077) == 0 && access(runtime, W_OK) == 0 && in_memory(runtime)) {
    bases.push_back(runtime);
  }
  if (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK) == 0 && in_memory("/dev/shm")) {
    bases.push_back("/dev/shm");
  }
  bases.push_back(folder_of(beside));
  return bases;
}

}  // namespace

failure make_private(const std::string& beside, const std::string& tag, private_copy* copy) {
  const std::vector<std::string> bases = private_bases(beside);
  std::string folder = bases[0] + "/vorla-edit-" + tag + "-XXXXXX";
  if (mkdtemp(&folder[0]) == nullptr) {  // mode 0700
    return fail(failure_file, "cannot make a private folder for the copy", errno_cause(errno));
  }
  copy->folder = folder;
  copy->on_disk = bases.size() == 1;
  return succeeded();
}

std::vector<left_folder> left_private(const std::string& beside, const std::string& tag) {
  std::vector<left_folder> found;
  const std::string start = "vorla-edit-" + tag + "-";
  for (const std::string& base : private_bases(beside)) {
    DIR* d = opendir(base.c_str());
    if (d == nullptr) continue;
    while (const dirent* e = readdir(d)) {
      if (strncmp(e->d_name, start.c_str(), start.size()) != 0) continue;
      const std::string path = base + "/" + e->d_name;
      struct stat st;
      if (lstat(path.c_str(), &st) != 0) continue;
      found.push_back({path, S_ISDIR(st.st_mode), st.st_uid == geteuid(), (st.st_mode & 077) == 0});
    }
    closedir(d);
  }
  return found;
}

failure write_private(private_copy* copy, const std::string& bytes) {
  int fd = open(copy->file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  struct stat st;
  bool ok = fd >= 0 && fstat(fd, &st) == 0;
  int error = ok ? 0 : errno;
  for (size_t at = 0; ok && at < bytes.size();) {
    ssize_t put = write(fd, bytes.data() + at, bytes.size() - at);
    if (put < 0 && errno == EINTR) continue;
    ok = put > 0;
    if (ok) at += size_t(put);
    else error = put < 0 ? errno : ENOSPC;
  }
  if (fd >= 0 && close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) return fail(failure_file, "cannot write the copy " + copy->file, errno_cause(error));
  copy->device = uint64_t(st.st_dev);
  copy->number = uint64_t(st.st_ino);
  return succeeded();
}

namespace {

// own_file is whether the open file may be read as the editor's text and
// overwritten: the copy edit made, or a file of one name the editor saved
// in its place; never a second name of some other file.
bool own_file(const private_copy& copy, const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return false;
  return (uint64_t(st.st_dev) == copy.device && uint64_t(st.st_ino) == copy.number) || st.st_nlink == 1;
}

// wipe_at overwrites the file name in the folder at dir with zeros and
// flushes it, if it is a file of the private folder's own; a link is not
// followed.
void wipe_at(int dir, const char* name, const private_copy& copy) {
  int fd = openat(dir, name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) == 0 && own_file(copy, st)) {
    const std::string zeros(65536, '\0');
    for (off_t left = st.st_size; left > 0;) {
      ssize_t put = write(fd, zeros.data(), size_t(left < off_t(zeros.size()) ? left : off_t(zeros.size())));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) break;
      left -= put;
    }
    fsync(fd);
  }
  close(fd);
}

// empty_folder wipes and removes all that the folder open at dir (path)
// holds, its folders emptied likewise, as deep as they go; it adds to left
// what stays. A link is removed as a name, never followed.
void empty_folder(int dir, const std::string& path, const private_copy& copy, std::vector<std::string>* left) {
  DIR* d = fdopendir(dir);
  if (d == nullptr) {
    close(dir);
    left->push_back(path);
    return;
  }
  // The names first: entries removed while reading may be seen twice.
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  }
  for (const std::string& name : names) {
    struct stat st;
    if (fstatat(dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const std::string inner = path + "/" + name;
    // What the editor closed to its own user (a read-only backup, a folder
    // of mode 0500) is opened to it again, to be wiped and removed; the
    // link that lstat would have shown is not there, for the editor's job
    // has ended, and a second name of some other file is left as it is.
    const bool ours = st.st_uid == geteuid() && (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink == 1));
    const mode_t needed = S_ISDIR(st.st_mode) ? S_IRWXU : S_IRUSR | S_IWUSR;
    if (ours && (st.st_mode & needed) != needed) fchmodat(dirfd(d), name.c_str(), (st.st_mode & 07777) | needed, 0);
    if (S_ISDIR(st.st_mode)) {
      const size_t named = left->size();
      const int sub = openat(dirfd(d), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) empty_folder(sub, inner, copy, left);
      if (unlinkat(dirfd(d), name.c_str(), AT_REMOVEDIR) != 0 && left->size() == named) left->push_back(inner);
      continue;
    }
    if (S_ISREG(st.st_mode)) wipe_at(dirfd(d), name.c_str(), copy);
    if (unlinkat(dirfd(d), name.c_str(), 0) != 0) left->push_back(inner);
  }
  closedir(d);
}

}  // namespace

failure open_private(const private_copy& copy, FILE** file) {
  int fd = open(copy.file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) == 0 && own_file(copy, st)) {
    if ((*file = fdopen(fd, "rb")) != nullptr) return succeeded();
  }
  failure f = fd < 0 && errno != ELOOP
                  ? fail(failure_file, "cannot read the edited copy " + copy.file, errno_cause(errno))
                  : fail(failure_file, "the edited copy " + copy.file +
                                           " was replaced by a link or by no file of its own: it is not read");
  if (fd >= 0) close(fd);
  return f;
}

std::vector<std::string> remove_private(const private_copy& copy) {
  std::vector<std::string> left;
  if (copy.folder.empty()) return left;
  const int dir = open(copy.folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir >= 0) empty_folder(dir, copy.folder, copy, &left);
  if (rmdir(copy.folder.c_str()) != 0 && left.empty()) left.push_back(copy.folder);
  return left;
}

namespace {

// The editor runs in a process group of its own, so that a stop reaches
// everything it started (a shell, the editor, its helpers), and holds the
// terminal while it runs, as a shell's job does.
struct editor_job {
  pid_t group;
  int terminal;       // the controlling terminal, or -1
  bool handed;        // the terminal is the editor's now
};

// A background process may change the terminal's foreground only with
// SIGTTOU held off.
void set_foreground(int terminal, pid_t group) {
  sigset_t ttou, was;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &was);
  tcsetpgrp(terminal, group);
  sigprocmask(SIG_SETMASK, &was, nullptr);
}

void hand_terminal(editor_job* job) {
  if (job->terminal >= 0 && !job->handed && tcgetpgrp(job->terminal) == getpgrp()) {
    set_foreground(job->terminal, job->group);
    job->handed = true;
  }
}

void take_terminal(editor_job* job) {
  if (job->handed) set_foreground(job->terminal, getpgrp());
  job->handed = false;
}

bool group_runs(pid_t group) { return kill(-group, 0) == 0 || errno == EPERM; }

// descendants are the processes below this one, however far down: what the
// editor started, also what left its process group or session (Emacs takes
// a group of its own) or whose parent ended, which the subreaper made ours.
std::vector<pid_t> descendants() {
  std::vector<std::pair<pid_t, pid_t>> parents;  // pid, its parent
#if defined(__linux__)
  if (DIR* d = opendir("/proc")) {
    while (const dirent* e = readdir(d)) {
      char* end = nullptr;
      const long pid = strtol(e->d_name, &end, 10);
      if (pid <= 0 || *end != '\0') continue;
      char path[64], stat_line[512];
      snprintf(path, sizeof path, "/proc/%ld/stat", pid);
      FILE* f = fopen(path, "re");
      if (f == nullptr) continue;
      const size_t n = fread(stat_line, 1, sizeof stat_line - 1, f);
      fclose(f);
      stat_line[n] = '\0';
      // "pid (name) state ppid ...": the name may hold anything but ends at the last ')'.
      const char* close_paren = strrchr(stat_line, ')');
      char state = 0;
      long parent = 0;
      if (close_paren != nullptr && sscanf(close_paren + 1, " %c %ld", &state, &parent) == 2 && state != 'Z') {
        parents.push_back({pid_t(pid), pid_t(parent)});
      }
    }
    closedir(d);
  }
#endif
  std::vector<pid_t> below{getpid()};
  for (size_t i = 0; i < below.size(); i++) {
    for (const auto& p : parents) {
      if (p.second == below[i]) below.push_back(p.first);
    }
  }
  below.erase(below.begin());
  return below;
}

// signal_job sends signal to the editor's group and to every process below
// this one; it says whether any was there.
bool signal_job(pid_t group, int signal) {
  bool any = kill(-group, signal) == 0;
  for (pid_t p : descendants()) any = kill(p, signal) == 0 || any;
  return any;
}

// reap_orphans takes the end of every child that has ended: those the
// subreaper made ours too.
void reap_orphans() {
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

void pause_ms(long ms) {
  struct timespec step = {ms / 1000, ms % 1000 * 1000000L};
  nanosleep(&step, nullptr);
}

// end_editor ends the editor's whole job: every process of its group and
// every process below this one (what left the group too), the stop signal
// first, so that an editor saves what it must (Vim writes its swap file on
// a hangup), then SIGKILL to what still runs after a while. It returns when
// none runs, so that nothing writes into the copy's folder after it (or, for
// a process SIGKILL cannot end at once, a little later still).
void end_editor(editor_job* job, pid_t child, int signal, int* status) {
  take_terminal(job);
  signal_job(job->group, signal);
  signal_job(job->group, SIGCONT);  // a stopped editor cannot end
  bool reaped = child <= 0;
  constexpr int patience_ms = 5000, last_ms = 7000, step_ms = 20;
  for (int waited = 0; waited < last_ms; waited += step_ms) {
    if (!reaped && waitpid(child, status, WNOHANG) == child) reaped = true;
    reap_orphans();
    if (reaped && !group_runs(job->group) && descendants().empty()) return;
    if (waited == patience_ms) signal_job(job->group, SIGKILL);
    pause_ms(step_ms);
  }
}

// shell_quoted is word as one word of a POSIX shell.
std::string shell_quoted(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

std::string editor_program(const std::string& editor) {
  const size_t end = editor.find_first_of(" \t");
  std::string program = editor.substr(0, end);
  if (program.find('/') == std::string::npos) {
    const char* search = getenv("PATH");
    std::string folders = search != nullptr ? search : "";
    for (size_t at = 0; at <= folders.size();) {
      size_t colon = folders.find(':', at);
      if (colon == std::string::npos) colon = folders.size();
      const std::string candidate = (colon > at ? folders.substr(at, colon - at) : ".") + "/" + program;
      if (access(candidate.c_str(), X_OK) == 0) {
        program = candidate;
        break;
      }
      at = colon + 1;
    }
  }
  char resolved[PATH_MAX];
  if (realpath(program.c_str(), resolved) != nullptr) program = resolved;
  std::string name = program.substr(program.rfind('/') + 1);
  for (char& c : name) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return name;
}

// run_editor runs the editor on path, through the shell as git runs it (so
// that "code -w" works).
failure run_editor(const std::string& editor, const std::vector<std::string>& arguments, const std::string& path,
                   editor_end* end) {
  std::string command = editor;
  for (const std::string& a : arguments) command += " " + shell_quoted(a);
  command += " \"$1\"";
  char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(command.c_str()),
                  const_cast<char*>("sh"), const_cast<char*>(path.c_str()), nullptr};
#if defined(__linux__)
  // What the editor starts and leaves (one that leaves its group, or whose
  // parent ends) stays below this process, for end_editor to find.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
#endif
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t child;
  const int spawned = posix_spawn(&child, "/bin/sh", nullptr, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return fail(failure_file, "cannot start the editor '" + editor + "'", errno_cause(spawned));
  editor_job job{child, open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC), false};
  hand_terminal(&job);
  int status = 0;
  failure f;
  for (;;) {
    if (stop_signal() != 0) {
      // A hangup is passed on as it came; an interrupt or a termination
      // as SIGTERM, which editors take as the end (Vim ignores SIGINT).
      end_editor(&job, child, stop_signal() == SIGHUP ? SIGHUP : SIGTERM, &status);
      break;
    }
    // Polled, so that a stop that comes just before a wait is not missed.
    const pid_t got = waitpid(child, &status, WNOHANG | WUNTRACED);
    if (got == 0 || (got < 0 && errno == EINTR)) {
      pause_ms(50);
      continue;
    }
    if (got != child) {
      f = fail(failure_file, "cannot wait for the editor", errno_cause(errno));
      break;
    }
    if (!WIFSTOPPED(status)) break;
    // The editor stopped: it read the terminal before it was its own, or
    // was stopped (Ctrl-Z). vorla-host then stops with it, as a job does,
    // and when continued gives the terminal back and lets it go on.
    const bool wants_terminal = WSTOPSIG(status) == SIGTTIN || WSTOPSIG(status) == SIGTTOU;
    if (wants_terminal) hand_terminal(&job);
    if (!wants_terminal || !job.handed) {
      take_terminal(&job);
      raise(SIGTSTP);
      hand_terminal(&job);
    }
    kill(-job.group, SIGCONT);
  }
  take_terminal(&job);
  if (job.terminal >= 0) close(job.terminal);
  *end = editor_end{};
  end->status = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
  end->signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  // The shell that runs the editor command says a signal's end of it as
  // 128 + N, as git takes it too.
  if (WIFEXITED(status) && end->status > 128 && end->status < 128 + 65) {
    end->signal = end->status - 128;
    end->status = 0;
  }
  return f;
}

std::string signal_name(int signal) {
  static const struct {
    int number;
    const char* name;
  } names[] = {{SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"}, {SIGILL, "SIGILL"},
               {SIGTRAP, "SIGTRAP"}, {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},
               {SIGKILL, "SIGKILL"}, {SIGUSR1, "SIGUSR1"}, {SIGSEGV, "SIGSEGV"}, {SIGUSR2, "SIGUSR2"},
               {SIGPIPE, "SIGPIPE"}, {SIGALRM, "SIGALRM"}, {SIGTERM, "SIGTERM"}, {SIGSYS, "SIGSYS"}};
  for (const auto& n : names) {
    if (n.number == signal) return n.name;
  }
  return "signal " + std::to_string(signal);
}

// No program here ends by an exception code; a signal says it.
const char* exception_meaning(uint32_t) { return nullptr; }

bool environment_value(const char* name, std::string* value) {
  const char* v = getenv(name);
  if (v == nullptr) return false;
  *value = v;
  return true;
}

std::string default_editor() { return "vi"; }


// The terminal.

namespace {

// The terminal's settings while echo is off, given back on every signal,
// as readpassphrase(3) does: on one that ends the prompt, what was typed
// ahead goes too, so a shell does not read a half-typed secret; on one that
// stops it, echo goes off again when it is continued, whatever the shell did
// to the terminal meanwhile (a shell turns echo on for itself).
int terminal = -1;
struct termios saved, quiet;
const int ending_signals[] = {SIGALRM, SIGHUP, SIGINT, SIGPIPE, SIGQUIT, SIGTERM};
const int stopping_signals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// set_terminal sets the terminal from a process in the background too, as
// it may be when stopped or continued.
void set_terminal(const struct termios& to) {
  sigset_t ttou, was;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &was);
  tcsetattr(terminal, TCSANOW, &to);
  sigprocmask(SIG_SETMASK, &was, nullptr);
}

void take_default(int signal) {
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  sigaction(signal, &plain, nullptr);
}

void on_prompt_signal(int signal);

// A stop that no handler sees (SIGSTOP) is known by its continuing.
void on_continue(int) {
  const int error = errno;
  set_terminal(quiet);
  errno = error;
}

void catch_prompt_signals() {
  struct sigaction on {};
  on.sa_handler = on_prompt_signal;
  sigfillset(&on.sa_mask);  // one at a time
  on.sa_flags = 0;          // no restart: the read returns and looks again
  for (int s : ending_signals) sigaction(s, &on, nullptr);
  for (int s : stopping_signals) sigaction(s, &on, nullptr);
  on.sa_handler = on_continue;
  sigaction(SIGCONT, &on, nullptr);
}

void on_prompt_signal(int signal) {
  const int error = errno;
  set_terminal(saved);
  bool stops = false;
  for (int s : stopping_signals) stops = stops || s == signal;
  if (!stops) {
    tcflush(terminal, TCIFLUSH);
    take_default(signal);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    sigprocmask(SIG_UNBLOCK, &one, nullptr);
    raise(signal);
    return;  // not reached
  }
  // Stopped, the prompt ends on what ends it without a handler that would
  // set the terminal from the background (kill %1 sends SIGTERM, then
  // SIGCONT), the terminal being given back already.
  for (int s : ending_signals) take_default(s);
  take_default(signal);
  sigset_t all;
  sigemptyset(&all);
  for (int s : ending_signals) sigaddset(&all, s);
  sigaddset(&all, signal);
  sigprocmask(SIG_UNBLOCK, &all, nullptr);
  raise(signal);
  // Continued.
  sigprocmask(SIG_BLOCK, &all, nullptr);
  catch_prompt_signals();
  set_terminal(quiet);
  errno = error;
}

}  // namespace

failure read_secret(const char* prompt, std::string* text) {
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 || tcgetattr(fd, &saved) != 0) {
    if (fd >= 0) close(fd);
    return fail(failure_input, "no terminal to read the text from");
  }
  terminal = fd;
  quiet = saved;
  quiet.c_lflag &= ~tcflag_t(ECHO);
  quiet.c_lflag |= ECHONL;
  struct sigaction before[sizeof ending_signals / sizeof ending_signals[0] +
                          sizeof stopping_signals / sizeof stopping_signals[0] + 1];
  size_t k = 0;
  for (int s : ending_signals) sigaction(s, nullptr, &before[k++]);
  for (int s : stopping_signals) sigaction(s, nullptr, &before[k++]);
  sigaction(SIGCONT, nullptr, &before[k]);
  catch_prompt_signals();
  // Echo goes off before the question, and what is typed ahead is kept.
  set_terminal(quiet);
  auto restore = [&] {
    set_terminal(saved);
    size_t i = 0;
    for (int s : ending_signals) sigaction(s, &before[i++], nullptr);
    for (int s : stopping_signals) sigaction(s, &before[i++], nullptr);
    sigaction(SIGCONT, &before[i], nullptr);
    close(fd);
    terminal = -1;
  };
  if (write(fd, prompt, strlen(prompt)) < 0) {
    const int error = errno;
    restore();
    return fail(failure_output, "cannot write to the terminal", errno_cause(error));
  }
  // A buffer of its own size, never grown, wiped: no copy of the text is left
  // behind in memory given back.
  char line[secret_most + 1];
  size_t n = 0;
  bool ended = false, too_long = false;
  for (;;) {
    char c;
    ssize_t got = read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (c == '\n') {
      ended = true;
      break;
    }
    if (n < secret_most) {
      line[n++] = c;
    } else {
      too_long = true;  // read to the line's end, kept nowhere
    }
  }
  restore();
  if (n > 0 && line[n - 1] == '\r') n--;
  text->clear();
  if (ended && !too_long) append_secret(text, line, n);
  wipe_bytes(line, sizeof line);
  if (too_long) return fail(failure_input, "the line typed is longer than " + std::to_string(secret_most) + " bytes");
  if (!ended) return fail(failure_input, "the terminal ended before a line was typed");
  return succeeded();
}
