// All that differs between systems for vorla-host sits behind this header
// and files.h, in one file per system: system_posix.cpp and
// system_windows.cpp, as the loader does it. The logic above them has no
// #if for a system.
#ifndef VORLA_HOST_SYSTEM_H
#define VORLA_HOST_SYSTEM_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "failure.h"
#include "files.h"
#include "streams.h"

// host_main is vorla-host with its arguments as UTF-8; each system's entry
// point makes them so and calls it.
int host_main(int argc, char** argv);

// host_exit ends vorla-host on f: it says the failure, if any, and gives the
// exit status. out, if not null, is written first.
int host_exit(const failure& f, output* out);

// path_separators are the characters that end a folder's name in a path,
// the system's own first.
const char* path_separators();

// folder_of is the folder part of path, "." for a bare name; name_of the rest.
std::string folder_of(const std::string& path);
std::string name_of(const std::string& path);

// folder_entries are the names in folder that start with ".", as the system
// lists them (none where it cannot).
std::vector<std::string> folder_entries(const std::string& folder);

// is_temporary_of says whether name is that of a temporary file
// begin_replacement made with the name prefix (temporary_prefix), in the
// system's own way of naming and comparing names.
bool is_temporary_of(const std::string& name, const std::string& prefix);

// cause_text is the system's words for a cause.
std::string cause_text(system_cause cause);

// note_stop records a stop signal for stop_signal.
void note_stop(int signal);

// write_some writes at most n bytes to the descriptor, retrying after a
// signal: the count, or -1 with errno set.
long write_some(int fd, const char* bytes, size_t n);

// write_stream writes all n bytes to standard output (stream 1) or standard
// error (2) and flushes them: false with errno set where it cannot. Bytes
// go as they are, but to a Windows console, which takes their UTF-8 as
// UTF-16 text (a sequence cut between two writes is completed by the next).
bool write_stream(int stream, const char* bytes, size_t n);

// stream_is_terminal says whether stream 0, 1 or 2 is a person's console.
bool stream_is_terminal(int stream);

// stream_cause is the cause to name for errno error from a standard stream:
// what Linux would say (the Windows runtime says EINVAL for a broken pipe
// and for a folder as input).
int stream_cause(int error);

// readable_piece copies n bytes at address to out when all of them may be
// read, without the risk of a fault; false otherwise.
bool readable_piece(const void* address, void* out, size_t n);

// The private copy edit gives the editor: its folder and file, and the
// identity of the file as write_private made it.
struct private_copy {
  std::string folder;
  std::string file;
  uint64_t device = 0;
  uint64_t number = 0;
  bool on_disk = false;  // beside the file, for want of a memory file system
};

// make_private makes a folder for the copy only this user can enter (mode
// 0700; on Windows a DACL of this user alone, nothing inherited), in a
// memory file system where there is one, else beside the file at beside.
// Its name starts with "vorla-edit-" and tag, so that one a crash left is
// found again (left_private).
failure make_private(const std::string& beside, const std::string& tag, private_copy* copy);

// left_folder is what is found under the name of one of make_private's
// folders: whether it is a folder itself (not a link or anything else), this
// user's, and closed to everyone else, as make_private makes them.
struct left_folder {
  std::string path;
  bool folder;
  bool ours;
  bool closed;
};

// left_private is what stands under the names of make_private's folders
// with tag, wherever make_private may have made them for beside: nothing
// opened or followed, only looked at.
std::vector<left_folder> left_private(const std::string& beside, const std::string& tag);

// write_private creates copy->file, readable by this user alone, with
// bytes, and records what it made.
failure write_private(private_copy* copy, const std::string& bytes);

// open_private opens the copy to read what the editor left: the file
// write_private made, or a file of its own that the editor saved in its
// place, never through a link (one in its place is refused).
failure open_private(const private_copy& copy, FILE** file);

// remove_private empties the copy's folder, whatever the editor made in it
// (backups, swap files, folders of its own): each file is overwritten with
// zeros, flushed and removed, a link removed without being followed, each
// folder in it emptied so and removed, and then the folder. It gives what it
// could not remove.
std::vector<std::string> remove_private(const private_copy& copy);

// editor_program is the name of the program that the editor command starts,
// as the system finds it (on PATH, links resolved: "vi" is often
// "vim.basic"), in lower case, without ".exe"; what editor_arguments knows
// editors by.
std::string editor_program(const std::string& editor);

// editor_end is how the editor ended: its exit status, or the signal that
// killed it (POSIX; signal is 0 where it exited), or the exception that
// ended it (Windows: an NTSTATUS of an error, such as 0xC0000005; 0 where
// it exited).
struct editor_end {
  int status = 0;
  int signal = 0;
  uint32_t exception = 0;
};

// exception_meaning is what a Windows exception code means, in words to
// follow it ("an access violation"); null for one without.
const char* exception_meaning(uint32_t code);

// environment_value is the environment variable name as UTF-8 (Windows:
// read as UTF-16, not through a code page); false where it is not set.
bool environment_value(const char* name, std::string* value);

// run_editor runs editor with arguments, each passed as one, then path, and
// says how it ended in *end; a stop signal ends the editor too.
failure run_editor(const std::string& editor, const std::vector<std::string>& arguments, const std::string& path,
                   editor_end* end);

// signal_name is a signal's name ("SIGSEGV"), or "signal N" for one without.
std::string signal_name(int signal);

// default_editor is the editor when neither VISUAL nor EDITOR names one.
std::string default_editor();

#endif
