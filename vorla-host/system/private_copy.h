// edit's private copy, as each system has it: its folder, what the system
// tells of the folders it offers and of their entries, and what it does to
// them (system/private_copy_posix.cpp and system/private_copy_windows.cpp).
#ifndef VORLA_HOST_SYSTEM_PRIVATE_COPY_H
#define VORLA_HOST_SYSTEM_PRIVATE_COPY_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "failure.h"

// The private copy edit gives the editor: its folder and file, and the
// identity of the file as write_private made it.
struct private_copy {
  std::string folder;
  std::string file;
  uint64_t device = 0;
  uint64_t number = 0;
  bool on_disk = false;  // beside the file, for want of a memory file system
};

// memory_folder is a folder the system offers for the copy on a file
// system in memory, and whether it is to be used only as this user's own,
// closed to everyone else (XDG_RUNTIME_DIR promises that; /dev/shm is
// everyone's, and what is made in it is closed). Where the copy goes is
// decided above the system layer (private_folder.h).
struct memory_folder {
  std::string path;
  bool must_be_own;
};

// memory_folders are the system's, in the order to try them: on Linux
// $XDG_RUNTIME_DIR (where it is a full path) and /dev/shm; none on Windows.
std::vector<memory_folder> memory_folders();

// folder_facts is what the system tells of a folder for the copy: a folder
// (not a link or anything else), this user's, closed to everyone else,
// writable by this process, on a file system in memory.
struct folder_facts {
  bool folder;
  bool own;
  bool closed;
  bool writable;
  bool in_memory;
};
folder_facts facts_of_folder(const std::string& path);

// make_private_in makes a folder for the copy in base that only this user
// can enter (mode 0700; on Windows a DACL of this user alone, nothing
// inherited). Its name starts with "vorla-edit-" (".vorla-edit-" on
// Windows) and tag, so that one a crash left is found again.
failure make_private_in(const std::string& base, const std::string& tag, private_copy* copy);

// left_folder is what is found under the name of one of make_private's
// folders: whether it is a folder itself (not a link or anything else), this
// user's, and closed to everyone else, as make_private makes them.
struct left_folder {
  std::string path;
  bool folder;
  bool ours;
  bool closed;
};

// name_as_compared is path as the system compares names: on Windows
// without case (a path typed F.INI names f.ini), elsewhere as it is.
std::string name_as_compared(const std::string& path);

// left_private_in is what stands in base under the names of
// make_private_in's folders with tag: nothing opened or followed, only
// looked at.
std::vector<left_folder> left_private_in(const std::string& base, const std::string& tag);

// write_private creates copy->file, readable by this user alone, with
// bytes, and records what it made.
failure write_private(private_copy* copy, const std::string& bytes);

// What the system tells of an entry of the private folder (or of a folder
// in it), and what it does to one; what is read, wiped and removed is
// decided above (private_folder.h), once for both systems.
enum entry_kind { entry_file, entry_folder, entry_link, entry_other };

// private_entry is one entry, looked at as itself: no link followed.
struct private_entry {
  std::string name;   // as the system gives it, to be handed back to it (Windows: its UTF-16 units)
  std::string shown;  // its path, as a message names it
  entry_kind kind = entry_other;
  // It resolves outside its folder though it is no link: the system shows a
  // link to it as a file (Wine, a Unix link). A removal through it would
  // remove the file it leads to.
  bool elsewhere = false;
  bool ours = false;    // this user's
  bool closed = false;  // closed to this user (read-only, a folder of mode 0500, hidden or system on Windows)
  uint64_t device = 0;  // the file's identity
  uint64_t number = 0;
  uint64_t links = 0;  // the file's names
};

// private_place is a folder of the private copy's, open to be emptied: on
// POSIX its descriptor, so that nothing in it is reached through a name
// another program could change on the way.
struct private_place {
  std::string path;
  std::string name;  // its path as the system gives it, to be handed back to it (Windows: its UTF-16 units)
  intptr_t handle = -1;
};

// open_place opens the folder at path (within, where it is an entry of an
// open folder: entry), never through a link; false where it cannot.
bool open_place(const std::string& path, const private_place* within, const private_entry* entry,
                private_place* place);
void close_place(private_place* place);

// entries_of is what the open folder holds.
std::vector<private_entry> entries_of(const private_place& place);

// open_to_owner opens entry to this user again (write for a file, all for a
// folder), if it is still the one looked at.
void open_to_owner(const private_place& place, const private_entry& entry);

// wipe_entry overwrites the file entry with zeros and flushes it, if it is
// still the file looked at.
void wipe_entry(const private_place& place, const private_entry& entry);

// remove_entry removes entry's name (a link as a name, a folder emptied
// first), if it is still the one looked at; false where it is not removed.
bool remove_entry(const private_place& place, const private_entry& entry);

// remove_folder removes the empty folder at path.
bool remove_folder(const std::string& path);

// open_edited opens the file at path to read, never through a link: *facts
// tell what it is (entry_link, and no file, for a link in its place).
failure open_edited(const std::string& path, FILE** file, private_entry* facts);

#endif
