// What each system tells vorla-host of its files, paths and folders, and
// the steps of a rewrite it does: system/files_posix.cpp and
// system/files_windows.cpp, with the naming both share in system/paths.cpp.
// The system layer answers and acts; what to refuse and how to say it is
// decided above it (files.h).
#ifndef VORLA_HOST_SYSTEM_FILES_H
#define VORLA_HOST_SYSTEM_FILES_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "failure.h"

// path_separators are the characters that end a folder's name in a path,
// the system's own first.
const char* path_separators();

// folder_entries are the names in folder that start with ".", as the system
// lists them (none where it cannot).
std::vector<std::string> folder_entries(const std::string& folder);

// is_temporary_of says whether name is that of a temporary file
// begin_replacement made with the name prefix (temporary_prefix), in the
// system's own way of naming and comparing names.
bool is_temporary_of(const std::string& name, const std::string& prefix);

// open_files_most is how many descriptors this process may have open at
// once (its soft limit; on Windows the C runtime's).
size_t open_files_most();

// cause_text is the system's words for a cause.
std::string cause_text(system_cause cause);

// folder_of is the folder part of path, "." for a bare name; name_of the rest.
std::string folder_of(const std::string& path);
std::string name_of(const std::string& path);

// temporary_prefix is the start of the name of every temporary file made
// for target, in its folder: ".NAME.vorla-", the name cut so that the whole
// stays within the longest name a folder takes.
std::string temporary_prefix(const std::string& target);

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

// source_metadata is what a replacement takes of its file: user and group,
// mode, and on Windows its attributes.
struct source_metadata {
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
  source_metadata metadata;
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

// begin_replacement creates the temporary file beside the source.
failure begin_replacement(const source_file& source, replacement* r);

// abandon_replacement removes the temporary file; the source stays as it was.
void abandon_replacement(replacement* r);

// What each system does for the steps of a rewrite (files.h):
// take_metadata gives the temporary file of r what source is (above).
failure take_metadata(const source_file& source, const replacement& r);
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

// held_elsewhere says whether another program holds the source open in a
// way that keeps it from being replaced (Windows: open without letting it
// be deleted); never on POSIX systems, where a name is replaced whoever
// holds the file.
bool held_elsewhere(const source_file& source);

// write_some writes at most n bytes to the descriptor of a replacement,
// retrying after a signal: the count, or -1 with the system's cause in
// *cause.
long write_some(int fd, const char* bytes, size_t n, system_cause* cause);

#endif
