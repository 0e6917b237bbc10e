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
//   list or alternate streams. The lock is of one byte far past the end,
//   which readers never touch (Windows refuses reads of a locked range). The
//   new content is locked from its making; the original's lock holds
//   through the rename where Windows renames over an open file (Windows 10
//   on NTFS), and elsewhere drops for the instant of the rename, when a
//   program that opens the original makes the rename fail.
// A link (Windows: a symbolic link or junction too) stays a link: the file
// it leads to is the one rewritten, in its own folder.
#ifndef VORLA_HOST_FILES_H
#define VORLA_HOST_FILES_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "failure.h"

// folder_of is the folder part of path, "." for a bare name; name_of the rest.
std::string folder_of(const std::string& path);
std::string name_of(const std::string& path);

// no_such_file is the failure to open a file that is not there; of it
// nothing is "as it was".
inline failure no_such_file() {
  failure f = fail(failure_file, "does not exist");
  f.reason = reason_not_found;
  return f;
}
inline bool is_no_such_file(const failure& f) { return f.reason == reason_not_found; }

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

// identify gives the identity of the file path names, links followed.
failure identify(const std::string& path, file_identity* id);

// source_state is what a file was when it was opened, compared again before
// a rename: the same file, of the same size and times.
struct source_state {
  file_identity id;
  uint64_t size;
  int64_t modified_ns;
  int64_t changed_ns;
};

// source_identity is what a replacement takes of its file: user and group,
// mode, and on Windows its attributes.
struct source_identity {
  uint32_t owner;
  uint32_t group;
  uint32_t mode;
  uint32_t attributes;
};

// source_file is a file opened to be read and perhaps rewritten.
struct source_file {
  std::string path;    // as given
  std::string target;  // the file itself: links resolved, so a link stays a link
  int fd;
  void* handle;        // Windows: the handle that holds the lock
  bool locked;
  source_state state;
  source_identity identity;
};

// source_use is what a file is opened for: to read it (view), to see what a
// rewrite would do (--check: refused where the rewrite would be), or to
// rewrite it.
enum source_use { use_to_read, use_to_check, use_to_rewrite };

// file_kind is what a path names, as the system tells it.
enum file_kind {
  kind_regular,
  kind_folder,
  kind_fifo,
  kind_pipe,  // Windows' own
  kind_socket,
  kind_character_device,
  kind_block_device,
  kind_other,
};

// file_facts is what the system tells of a file opened as a source, for
// the rules of open_source to decide on. What only a rewrite needs is
// asked only for a rewrite or its check.
struct file_facts {
  file_kind kind = kind_other;
  uint64_t names = 1;             // hard links
  bool read_only = false;         // the user may not write it
  bool has_mode = false;          // mode holds its POSIX mode bits
  uint32_t mode = 0;
  const char* fixed = nullptr;    // a flag that keeps it from being replaced ("immutable (chattr +i)")
  const char* pseudo = nullptr;   // the file system the kernel makes up that holds it ("proc")
  bool unnamed_link = false;      // a link whose file the system does not name
};

// open_source opens path for use: to rewrite it with an exclusive lock,
// else with a shared one. It refuses anything but a regular file (a FIFO, a
// device, a folder: each named), a file with more than one name (its
// other names would keep the old content), a file another process holds
// locked, and, but to read it, a file the user may not write (its mode
// says so, which root's need not; Windows' read-only attribute).
failure open_source(const std::string& path, source_use use, source_file* file);

// The system's side of open_source: open_file opens path and tells what
// it is, failing only where it cannot (with no_such_file where nothing has
// the name); lock_file takes the lock of a use, failing with reason_locked
// where another process holds one.
failure open_file(const std::string& path, source_use use, source_file* file, file_facts* facts);
failure lock_file(source_file* file, bool exclusive);

// read_source is a read_fn over a source_file; after a stop signal it
// fails with EINTR.
failure read_source(void* file, char* to, size_t n, size_t* got);

// read_source_at reads n bytes at offset, for the part of the file before
// the first change.
failure read_source_at(source_file* file, uint64_t offset, char* to, size_t n);

void close_source(source_file* file);

// replacement is the temporary file taking the new content of a source.
struct replacement {
  std::string temporary;
  int fd = -1;
  void* handle = nullptr;  // Windows: the temporary's handle, which holds its lock
  std::string pending;     // content not yet written: written in pieces of replacement_piece
  // Where the whole new content cannot take the file's name (another
  // program holds the file), the commit leaves it for set_aside rather than
  // removing it: edits are not thrown away.
  bool kept_if_not_replaced = false;
};

// replacement_piece is what write_replacement gathers before it writes: a
// file rewritten line by line takes a system call for each piece, not two
// for each line.
constexpr size_t replacement_piece = size_t(1) << 16;

// The steps of a rewrite, the same on every system: begin, write (as often
// as there is content), then commit, or abandon.

// begin_replacement creates the temporary file beside the source.
failure begin_replacement(const source_file& source, replacement* r);

// write_replacement appends n bytes to the new content; they reach the
// temporary file in pieces, the last at commit_replacement, which says a
// write that failed.
failure write_replacement(replacement* r, const char* bytes, size_t n);

// commit_replacement gives the new content what the source is (above),
// flushes it, checks that the source's path still names the file opened,
// unchanged, and renames the new content over it. On failure it removes the
// temporary file and leaves the source as it was. doing names the rewrite
// in a failure: "rekeyed", "sealed".
failure commit_replacement(replacement* r, source_file* source, const char* doing);

// A commit in its parts, for several files committed together
// (commit_replacements): prepare_replacement writes the rest of the new
// content and gives it what the source is; finish_replacement, once the
// content is on the disk, checks the source and renames. On failure each
// removes the temporary file and leaves the source as it was.
failure prepare_replacement(replacement* r, const source_file& source);
failure finish_replacement(replacement* r, source_file* source, const char* doing);

// held_replacement is a replacement prepared and not yet committed, its
// source still open and locked.
struct held_replacement {
  replacement out;
  source_file source;
  std::string doing;  // "rekeyed", "sealed"
  failure result;     // set by commit_replacements
};

// commit_replacements commits every prepared replacement in held at once:
// their contents reach the disk together (one sync of each file system
// where the system has it), then each source is checked and renamed over,
// and closed. Each one's failure is in its result. A stop signal that came
// meanwhile leaves every source as it was.
void commit_replacements(std::vector<held_replacement>* held);

// abandon_replacement removes the temporary file; the source stays as it was.
void abandon_replacement(replacement* r);

// set_aside gives the whole new content of a replacement that could not
// take its file's name (kept_if_not_replaced) a name of its own beside the
// file, "NAME.vorla-edited" (or "-2" and on, where one is there), and closes
// it; kept is the name it has, the temporary's own where none could be
// given.
failure set_aside(replacement* r, const source_file& source, std::string* kept);

// replacement_possible says whether commit_replacement could give a new
// file beside the source what the source is (a temporary file made there,
// the owner, group, attributes and mode given to it), by doing all that to
// one and removing it.
failure replacement_possible(const source_file& source);

// held_elsewhere says whether another program holds the source open in a
// way that keeps it from being replaced (Windows: open without letting it
// be deleted); never on POSIX systems, where a name is replaced whoever
// holds the file.
bool held_elsewhere(const source_file& source);

// changed_meanwhile begins what a commit says of a source that another
// program changed after it was opened.
constexpr const char changed_meanwhile[] = "changed while being ";

// What each system does for those steps, in system/files_posix.cpp and
// system/files_windows.cpp:
// take_identity gives the temporary file of r what source is (above).
failure take_identity(const source_file& source, const replacement& r);
// flush_replacement puts the new content on the disk; flush_replacements
// the contents of several, with a failure for each, together where the
// system can.
failure flush_replacement(replacement* r);
std::vector<failure> flush_replacements(const std::vector<replacement*>& all);
// source_unchanged says whether the source's path still names the file
// opened, as it was opened.
bool source_unchanged(const source_file& source);
// put_in_place renames the new content over the source. The rename reaches
// the disk with sync_renamed_folders, which every command that replaced
// files calls before it ends: a crash before it leaves each file old or
// new, as it would a moment before the rename.
failure put_in_place(replacement* r, source_file* source);
void sync_renamed_folders();
// rename_aside gives the temporary file of r the path name in its folder,
// replacing nothing (reason_name_taken where a file has it) and
// close_replacement closes it where it stands.
failure rename_aside(replacement* r, const std::string& name);
void close_replacement(replacement* r);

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
