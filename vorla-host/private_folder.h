// Where edit's private copy goes, decided once for every system from what
// the system offers and tells of its folders (system/private_copy.h).
#ifndef VORLA_HOST_PRIVATE_FOLDER_H
#define VORLA_HOST_PRIVATE_FOLDER_H

#include <string>
#include <vector>

#include "failure.h"
#include "system/private_copy.h"

// private_bases are the folders the copy for the file at beside may go in,
// the first to be used: each folder the system offers on a file system in
// memory (so the copy never reaches a disk) that this process may write,
// one that promises privacy only as the user's own and closed to everyone
// else; and beside the file last.
std::vector<std::string> private_bases(const std::string& beside);

// make_private makes the copy's folder in the first of private_bases, and
// says whether it is on a disk, beside the file.
failure make_private(const std::string& beside, const std::string& tag, private_copy* copy);

// left_private is what stands under the names of make_private's folders
// with tag, wherever make_private may have made them for beside.
std::vector<left_folder> left_private(const std::string& beside, const std::string& tag);

// own_file is whether entry, a file, may be read as the editor's text and
// overwritten: the copy write_private made, or a file of one name the
// editor saved in its place; never a link, a second name of some other file
// or what resolves outside the folder.
bool own_file(const private_entry& entry, const private_copy& copy);

// open_private opens the copy to read what the editor left, if it is the
// copy's own file (own_file); a link or anything else in its place is not
// read.
failure open_private(const private_copy& copy, FILE** file);

// remove_private empties the copy's folder, whatever the editor made in it
// (backups, swap files, folders of its own): each file of its own opened to
// this user, overwritten with zeros, flushed and removed; a link removed as
// a name, never followed; each folder in it emptied so and removed; what
// resolves outside it left, as its removal would remove what it leads to;
// and then the folder. It gives what it could not remove.
std::vector<std::string> remove_private(const private_copy& copy);

#endif
