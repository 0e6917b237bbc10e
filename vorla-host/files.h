// Files that vorla-host reads and rewrites in place. A file is rewritten as
// package managers and careful editors replace one: the new content goes to
// a temporary file in the same folder, which takes what the original is, is
// flushed to disk and renamed over the original, whose folder is then
// flushed. The original is opened once, must be a regular file with one
// name, and is locked for the run; just before the rename it must still be
// the file that was read, unchanged. Until the rename the original is
// untouched; on any failure, or a stop by a signal, the temporary file is
// removed.
//
// What the new content takes, and nothing more:
// - Linux: owner and group, every extended attribute (user.*, security.*,
//   POSIX ACLs), the file system flags an owner may set (chattr d A S c s
//   u), the mode. The flock on the original holds through the rename.
// - Windows: owner, group and DACL (its own entries as its own, inherited
//   ones inherited again); the hidden, system, archive and not-indexed
//   attributes (a read-only file is refused). Not its creation time, audit
//   list or alternate streams. The new content is locked from its making;
//   the original's lock holds through the rename where Windows renames over
//   an open file (Windows 10 on NTFS), and elsewhere drops for the instant
//   of the rename, when a program that opens the original makes the rename
//   fail.
#ifndef VORLA_HOST_FILES_H
#define VORLA_HOST_FILES_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// no_such_file is why a file that is not there cannot be opened; of it
// nothing is "as it was".
constexpr const char no_such_file[] = "does not exist";

// file_readable is true when path names a file this process can open for
// reading.
bool file_readable(const std::string& path);

// file_identity is what tells two names of one file apart from two files:
// device and file number.
struct file_identity {
  uint64_t device;
  uint64_t number;
  bool operator==(const file_identity& o) const { return device == o.device && number == o.number; }
};

// identify gives the identity of the file path names, links followed; false
// with the cause in *why when it cannot be had.
bool identify(const std::string& path, file_identity* id, std::string* why);

// source_file is a file opened to be read and perhaps rewritten.
struct source_file {
  std::string path;    // as given
  std::string target;  // the file itself: links resolved, so a link stays a link
  int fd;
  bool locked;
  // What it was when opened, compared again before a rename.
  file_identity id;
  uint64_t size;
  int64_t modified_ns;
  int64_t changed_ns;
  uint32_t owner;       // user and group, mode: what the replacement takes
  uint32_t group;
  uint32_t mode;
  uint32_t attributes;  // Windows: its file attributes
  void* handle;         // Windows: the handle that holds the lock
  std::string doing;    // what is done to it, for messages: "rekeyed", "sealed"
};

// source_use is what a file is opened for: to read it (view), to see what a
// rewrite would do (--check: refused where the rewrite would be), or to
// rewrite it.
enum source_use { use_to_read, use_to_check, use_to_rewrite };

// open_source opens path for use: to rewrite it with an exclusive lock,
// else with a shared one. It refuses anything but a regular file (a FIFO, a
// device, a folder: named in *why), a file with more than one name (its
// other names would keep the old content), a file another process holds
// locked, and, but to read it, a file the system keeps read-only (Windows'
// read-only attribute).
bool open_source(const std::string& path, source_use use, source_file* file, std::string* why);

// read_source is a read_fn over a source_file; after a stop signal it
// fails with EINTR.
long read_source(void* file, char* to, size_t n);

// read_source_at reads n bytes at offset, for the part of the file before
// the first change; false with the cause in *why when they cannot be read.
bool read_source_at(source_file* file, uint64_t offset, char* to, size_t n, std::string* why);

void close_source(source_file* file);

// replacement is the temporary file taking the new content of a source.
struct replacement {
  std::string temporary;
  int fd;
  void* handle;         // Windows: the temporary's handle, which holds its lock
  std::string failure;  // why a write failed, empty while none has
};

// begin_replacement creates the temporary file beside the source.
bool begin_replacement(const source_file& source, replacement* r, std::string* why);

// replacement_possible says whether commit_replacement could give a new
// file beside the source what the source is (a temporary file made there,
// the owner, group, attributes and mode given to it), by doing all that to
// one and removing it: false, with the cause in *why, where it could not.
bool replacement_possible(const source_file& source, std::string* why);

// take_identity gives the temporary file of r what source is (above); false,
// with the cause in *why, where any of it cannot be given.
bool take_identity(const source_file& source, const replacement& r, std::string* why);

// write_replacement appends n bytes to the new content; false once a write
// has failed, with the cause in r->failure.
bool write_replacement(replacement* r, const char* bytes, size_t n);

// commit_replacement gives the new content what the source is (above),
// flushes it, checks that the source's path
// still names the file opened, unchanged, and renames the new content over
// it. On failure it removes the temporary file, leaves the source as it was
// and says why in *why.
bool commit_replacement(replacement* r, source_file* source, std::string* why);

// abandon_replacement removes the temporary file; the source stays as it was.
void abandon_replacement(replacement* r);

// temporary_prefix is the start of the name of every temporary file made
// for target, in its folder: ".NAME.vorla-", the name cut so that the whole
// stays within the longest name a folder takes.
std::string temporary_prefix(const std::string& target);

// left_temporaries are the temporary files for target that earlier runs
// left, stopped before they could remove them.
std::vector<std::string> left_temporaries(const std::string& target);

// catch_stop_signals makes SIGINT, SIGTERM and SIGHUP (Ctrl+C, Ctrl+Break
// and closing the console on Windows) stop the work where it stands rather
// than the process: stop_signal then gives the signal's number, and reads
// of a source fail.
void catch_stop_signals();
int stop_signal();

#endif
