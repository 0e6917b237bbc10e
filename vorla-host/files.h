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

#include <string>
#include <vector>

#include "failure.h"
#include "system/files.h"

// open_source opens path for use: to rewrite it with an exclusive lock,
// else with a shared one. It refuses anything but a regular file (a FIFO, a
// device, a folder: each named), a file with more than one name (its
// other names would keep the old content), a file another process holds
// locked, and, but to read it, a file the user may not write (its mode
// says so, which root's need not; Windows' read-only attribute).
failure open_source(const std::string& path, source_use use, source_file* file);

// The steps of a rewrite, the same on every system: begin, write (as often
// as there is content), then commit, or abandon.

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

// changed_meanwhile begins what a commit says of a source that another
// program changed after it was opened.
constexpr const char changed_meanwhile[] = "changed while being ";

// left_temporaries are the temporary files for target that earlier runs
// left, stopped before they could remove them.
std::vector<std::string> left_temporaries(const std::string& target);

#endif
