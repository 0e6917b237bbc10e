// vorla-host on POSIX systems: edit's private copy, behind system/editor.h.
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

#include "files.h"
#include "system/editor.h"

extern char** environ;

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

}  // namespace

std::vector<memory_folder> memory_folders() {
  std::vector<memory_folder> offered;
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') offered.push_back({runtime, true});
  offered.push_back({"/dev/shm", false});
  return offered;
}

folder_facts facts_of_folder(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return folder_facts{false, false, false, false, false};
  return folder_facts{S_ISDIR(st.st_mode), st.st_uid == geteuid(), (st.st_mode & 077) == 0,
                      access(path.c_str(), W_OK) == 0, in_memory(path.c_str())};
}

failure make_private_in(const std::string& base, const std::string& tag, private_copy* copy) {
  std::string folder = base + "/vorla-edit-" + tag + "-XXXXXX";
  if (mkdtemp(&folder[0]) == nullptr) {  // mode 0700
    return fail(failure_file, "cannot make a private folder for the copy", errno_cause(errno));
  }
  copy->folder = folder;
  return succeeded();
}

std::vector<left_folder> left_private_in(const std::string& base, const std::string& tag) {
  std::vector<left_folder> found;
  const std::string start = "vorla-edit-" + tag + "-";
  DIR* d = opendir(base.c_str());
  if (d == nullptr) return found;
  while (const dirent* e = readdir(d)) {
    if (strncmp(e->d_name, start.c_str(), start.size()) != 0) continue;
    const std::string path = base + "/" + e->d_name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    found.push_back({path, S_ISDIR(st.st_mode), st.st_uid == geteuid(), (st.st_mode & 077) == 0});
  }
  closedir(d);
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

