// vorla-host on POSIX systems: files, their rewrite and the stop signals,
// behind system/files.h and system/stop.h.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#endif
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <set>
#include <string>

#include "system/files.h"
#include "system/stop.h"

const char* path_separators() { return "/"; }

std::string cause_text(system_cause cause) { return strerror(cause.number); }

// Files.

namespace {

file_kind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return kind_regular;
  if (S_ISDIR(mode)) return kind_folder;
  if (S_ISFIFO(mode)) return kind_fifo;
  if (S_ISSOCK(mode)) return kind_socket;
  if (S_ISCHR(mode)) return kind_character_device;
  if (S_ISBLK(mode)) return kind_block_device;
  return kind_other;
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

// unchangeable names the flag that keeps the file at fd from being
// replaced or renamed over (chattr +i or +a), or is nullptr.
const char* unchangeable(int fd) {
#if defined(__linux__)
  int flags = 0;
  if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return nullptr;
  if (flags & FS_IMMUTABLE_FL) return "immutable (chattr +i)";
  if (flags & FS_APPEND_FL) return "append-only (chattr +a)";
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

failure open_file(const std::string& path, source_use use, source_file* file, file_facts* facts) {
  *file = source_file{};
  file->path = path;
  // Not blocking: a FIFO would wait here for a writer before it could be
  // refused.
  file->fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (file->fd < 0) {
    return errno == ENOENT ? no_such_file() : fail(failure_file, "cannot open", errno_cause(errno));
  }
  struct stat st;
  if (fstat(file->fd, &st) != 0) {
    const int error = errno;
    close_source(file);
    return fail(failure_file, "cannot read what it is", errno_cause(error));
  }
  facts->kind = kind_of(st.st_mode);
  facts->names = uint64_t(st.st_nlink);
  facts->has_mode = true;
  facts->mode = st.st_mode & 07777;
  // What keeps a file from being replaced: asked once, where it matters.
  if (use != use_to_read && facts->kind == kind_regular) {
    facts->fixed = unchangeable(file->fd);
    facts->pseudo = pseudo_file_system(file->fd);
    facts->read_only = faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES;
  }
  if (facts->kind == kind_regular && fcntl(file->fd, F_SETFL, fcntl(file->fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    const int error = errno;
    close_source(file);
    return fail(failure_file, "cannot read", errno_cause(error));
  }
  char full[PATH_MAX];
  file->target = realpath(path.c_str(), full) != nullptr ? std::string(full) : path;
  file->state = {{uint64_t(st.st_dev), uint64_t(st.st_ino)}, uint64_t(st.st_size), nanoseconds(st.st_mtim),
                 nanoseconds(st.st_ctim)};
  file->metadata = {st.st_uid, st.st_gid, st.st_mode & 07777, 0};
  return succeeded();
}

failure lock_file(source_file* file, bool exclusive) {
  if (flock(file->fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    failure f = fail(failure_file, "cannot lock", errno_cause(errno));
    if (errno == EWOULDBLOCK) f.reason = reason_locked;
    return f;
  }
  file->locked = true;
  return succeeded();
}

failure read_source(void* source, char* to, size_t n, size_t* got) {
  int fd = static_cast<source_file*>(source)->fd;
  ssize_t k;
  *got = 0;
  do {
    if (stop_signal() != 0) return fail(failure_input, "cannot read", errno_cause(EINTR));
    k = read(fd, to, n);
  } while (k < 0 && errno == EINTR);
  if (k < 0) return fail(failure_input, "cannot read", errno_cause(errno));
  *got = size_t(k);
  return succeeded();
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

// take_metadata gives the temporary file what the source is: owner and
// group first (a change of owner clears the set-id bits, which the mode
// then gives back, to a file of the original's owner and group only), its
// extended attributes, its file system flags, its mode.
failure take_metadata(const source_file& source, const replacement& r) {
  const source_metadata& is = source.metadata;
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

size_t open_files_most() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return size_t(1) << 20;
  return size_t(limit.rlim_cur);
}

long write_some(int fd, const char* bytes, size_t n, system_cause* cause) {
  ssize_t put;
  do {
    put = write(fd, bytes, n);
  } while (put < 0 && errno == EINTR);
  if (put < 0) *cause = errno_cause(errno);
  return long(put);
}
