// vorla-host on POSIX systems: edit's private copy, behind system/private_copy.h.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/vfs.h>
#endif
#include <unistd.h>

#include <string>

#include "system/files.h"
#include "system/private_copy.h"

namespace {

// in_memory says whether the folder at path is on a file system that lives
// in memory alone (tmpfs, ramfs): what is written there never reaches a disk.
bool in_memory(const char* path) {
#if defined(__linux__)
  struct statfs about;
  // A folder that cannot be queried counts as not in memory, so a failure never promises that
  // bytes stay off the disk.
  if (statfs(path, &about) != 0) return false;
  const unsigned long type = static_cast<unsigned long>(about.f_type);
  return type == 0x01021994 || type == 0x858458f6;  // TMPFS_MAGIC, RAMFS_MAGIC
#else
  (void)path;
  return false;
#endif
}

}  // namespace

// Neither folder is checked here for existence or for being in memory; facts_of_folder answers
// that. A relative XDG_RUNTIME_DIR is passed over, as it would depend on the working directory.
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
  // Mode 0700 & 077 is 0, so the third fact holds; 0750 & 077 leaves 050, so it does not.
  return folder_facts{S_ISDIR(st.st_mode), st.st_uid == geteuid(), (st.st_mode & 077) == 0,
                      access(path.c_str(), W_OK) == 0, in_memory(path.c_str())};
}

failure make_private_in(const std::string& base, const std::string& tag, private_copy* copy) {
  std::string folder = base + "/vorla-edit-" + tag + "-XXXXXX";
  // mkdtemp writes the random characters over the six X in place, so it needs the string's own
  // buffer, and copy->folder is set only once the folder exists.
  if (mkdtemp(&folder[0]) == nullptr) {  // mode 0700
    return fail(failure_file, "cannot make a private folder for the copy", errno_cause(errno));
  }
  copy->folder = folder;
  return succeeded();
}

std::vector<left_folder> left_private_in(const std::string& base, const std::string& tag) {
  std::vector<left_folder> found;
  // The closing hyphen keeps tag "ab" from matching folders made for tag "abc".
  const std::string start = "vorla-edit-" + tag + "-";
  DIR* d = opendir(base.c_str());
  if (d == nullptr) return found;
  while (const dirent* e = readdir(d)) {
    if (strncmp(e->d_name, start.c_str(), start.size()) != 0) continue;
    const std::string path = base + "/" + e->d_name;
    struct stat st;
    // lstat describes a link itself, so a link to a folder is reported as no folder.
    if (lstat(path.c_str(), &st) != 0) continue;
    found.push_back({path, S_ISDIR(st.st_mode), st.st_uid == geteuid(), (st.st_mode & 077) == 0});
  }
  closedir(d);
  return found;
}

failure write_private(private_copy* copy, const std::string& bytes) {
  // O_EXCL makes an existing name an error, so the bytes never go into a file that was already
  // there.
  int fd = open(copy->file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  struct stat st;
  bool ok = fd >= 0 && fstat(fd, &st) == 0;
  int error = ok ? 0 : errno;
  // write may take only part of the bytes; at moves on by what was taken, and an interrupted call
  // is repeated from the same place.
  for (size_t at = 0; ok && at < bytes.size();) {
    ssize_t put = write(fd, bytes.data() + at, bytes.size() - at);
    if (put < 0 && errno == EINTR) continue;
    ok = put > 0;
    if (ok) at += size_t(put);
    else error = put < 0 ? errno : ENOSPC;
  }
  // A failing close can be the first report of a lost write, so it fails the call, but it does not
  // replace an earlier error.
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

// facts_of is what st tells of the entry name: a regular file, a folder, a
// link; this user's; closed to it.
private_entry facts_of(const std::string& name, const std::string& shown, const struct stat& st) {
  private_entry e;
  e.name = name;
  e.shown = shown;
  e.kind = S_ISREG(st.st_mode) ? entry_file : S_ISDIR(st.st_mode) ? entry_folder : S_ISLNK(st.st_mode) ? entry_link
                                                                                                     : entry_other;
  e.ours = st.st_uid == geteuid();
  // closed means the owner lacks a needed bit: a file at 0400 lacks write, since 0400 & 0600 is
  // 0400, and a folder at 0500 lacks write too.
  const mode_t needed = S_ISDIR(st.st_mode) ? S_IRWXU : S_IRUSR | S_IWUSR;
  e.closed = (st.st_mode & needed) != needed;
  e.device = uint64_t(st.st_dev);
  e.number = uint64_t(st.st_ino);
  e.links = uint64_t(st.st_nlink);
  return e;
}

int descriptor(const private_place& place) { return int(place.handle); }

}  // namespace

bool open_place(const std::string& path, const private_place* within, const private_entry* entry,
                private_place* place) {
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  // With within given, entry must be given too: its name is opened relative to that folder and
  // path is merely recorded. A link in the last component is refused.
  const int fd =
      within != nullptr ? openat(descriptor(*within), entry->name.c_str(), flags) : open(path.c_str(), flags);
  if (fd < 0) return false;
  place->path = path;
  place->handle = fd;
  return true;
}

void close_place(private_place* place) {
  if (place->handle >= 0) close(descriptor(*place));
  // The -1 makes a second close_place do nothing, rather than close a descriptor number since
  // reused.
  place->handle = -1;
}

std::vector<private_entry> entries_of(const private_place& place) {
  std::vector<private_entry> entries;
  // closedir also closes the descriptor it was given, so the listing gets a duplicate and
  // place.handle stays open for the fstatat calls below.
  const int fd = dup(descriptor(place));
  DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
  if (d == nullptr) {
    if (fd >= 0) close(fd);
    return entries;
  }
  // The names first: entries removed while reading may be seen twice.
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  }
  closedir(d);
  for (const std::string& name : names) {
    struct stat st;
    if (fstatat(descriptor(place), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    entries.push_back(facts_of(name, place.path + "/" + name, st));
  }
  return entries;
}

void open_to_owner(const private_place& place, const private_entry& entry) {
  struct stat st;
  if (fstatat(descriptor(place), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (uint64_t(st.st_dev) != entry.device || uint64_t(st.st_ino) != entry.number || S_ISLNK(st.st_mode)) return;
  const mode_t needed = S_ISDIR(st.st_mode) ? S_IRWXU : S_IRUSR | S_IWUSR;
  // Where it cannot, the wipe that follows says what is left.
  if (fchmodat(descriptor(place), entry.name.c_str(), (st.st_mode & 07777) | needed, 0) != 0) return;
}

void wipe_entry(const private_place& place, const private_entry& entry) {
  // Without O_TRUNC the file keeps its length and the zeros go over its present contents.
  // O_NONBLOCK keeps a FIFO with no reader from blocking the open.
  int fd = openat(descriptor(place), entry.name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_dev) == entry.device &&
      uint64_t(st.st_ino) == entry.number) {
    const std::string zeros(65536, '\0');
    // A size of 150000 is written as 65536, 65536 and 18928 bytes; a short write just leaves more
    // for the next round.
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

bool remove_entry(const private_place& place, const private_entry& entry) {
  // unlinkat needs AT_REMOVEDIR for a folder, which must already be empty; a link is removed
  // itself, not its target.
  return unlinkat(descriptor(place), entry.name.c_str(), entry.kind == entry_folder ? AT_REMOVEDIR : 0) == 0;
}

bool remove_folder(const std::string& path) { return rmdir(path.c_str()) == 0; }

failure open_edited(const std::string& path, FILE** file, private_entry* facts) {
  *file = nullptr;
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  // A link is a success with *file still null and only kind set, so callers must look at both
  // before reading.
  if (fd < 0 && errno == ELOOP) {
    facts->kind = entry_link;
    return succeeded();
  }
  if (fd < 0) return fail(failure_file, "cannot read the edited copy " + path, errno_cause(errno));
  struct stat st;
  // Once fdopen succeeds the stream owns fd, and fclose closes both; before that, fd is closed
  // here, with errno saved first because close may change it.
  if (fstat(fd, &st) != 0 || (*file = fdopen(fd, "rb")) == nullptr) {
    const int error = errno;
    close(fd);
    return fail(failure_file, "cannot read the edited copy " + path, errno_cause(error));
  }
  *facts = facts_of(name_of(path), path, st);
  return succeeded();
}

std::string name_as_compared(const std::string& path) { return path; }
