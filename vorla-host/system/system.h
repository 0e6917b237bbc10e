// What each system tells vorla-host of its paths and folders, and what
// it does for a stop signal, in system/files_posix.cpp and
// system/files_windows.cpp; the file hooks of a rewrite are in files.h. The
// system layer answers and acts; what to refuse and how to say it is
// decided above it.
#ifndef VORLA_HOST_SYSTEM_SYSTEM_H
#define VORLA_HOST_SYSTEM_SYSTEM_H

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

// note_stop records a stop signal for stop_signal.
void note_stop(int signal);

#endif
