// Reading a file, and replacing one atomically: the new content goes to a
// temporary file in the same folder, is flushed to disk, takes the
// original's mode and is renamed over the original. Until the rename the
// original is untouched; on any failure the temporary file is removed.
#ifndef VORLA_HOST_FILES_H
#define VORLA_HOST_FILES_H

#include <stddef.h>

#include <string>

// input_file is an open file read from its start.
struct input_file {
  int fd;
};

// file_readable is true when path names a file this process can open for
// reading.
bool file_readable(const std::string& path);

// open_input opens path for reading; on failure it says why in *why.
bool open_input(const std::string& path, input_file* file, std::string* why);

// read_input_file is a read_fn over an input_file.
long read_input_file(void* file, char* to, size_t n);

void close_input(input_file* file);

// replacement is a file being replaced: the target, and the temporary file
// that takes the new content.
struct replacement {
  std::string target;
  std::string temporary;
  int fd;
  std::string failure;  // why a write failed, empty while none has
};

// replacement_target is the file that writing path replaces: the file a
// symbolic link points to, so the link stays a link.
std::string replacement_target(const std::string& path);

// begin_replacement creates the temporary file beside target.
bool begin_replacement(const std::string& target, replacement* r, std::string* why);

// write_replacement appends n bytes to the new content; false once a write
// has failed, with the cause in r->failure.
bool write_replacement(replacement* r, const char* bytes, size_t n);

// commit_replacement flushes the new content to disk, gives it the target's
// mode and renames it over the target. On failure it removes the temporary
// file, leaves the target as it was and says why in *why.
bool commit_replacement(replacement* r, std::string* why);

// abandon_replacement removes the temporary file; the target stays as it was.
void abandon_replacement(replacement* r);

#endif
