// What each system does to keep vorla-host's memory to itself, where texts
// in the clear pass, and its probe of memory that may not be there:
// system/memory_posix.cpp and system/memory_windows.cpp.
#ifndef VORLA_HOST_SYSTEM_MEMORY_H
#define VORLA_HOST_SYSTEM_MEMORY_H

#include <stddef.h>

// keep_out_of_dumps makes sure no image of the process's memory outlives
// it: no core file, no crash dump, no debugger of the same user attaching
// (Linux: not dumpable; POSIX: a core limit of zero, which the programs it
// starts inherit; Windows: a crash ends the process before Windows Error
// Reporting can take a dump). As ssh-agent does before it holds a key.
void keep_out_of_dumps();

// keep_from_swap asks that the pages of n bytes at p stay in memory, never
// written to swap. Best effort: where the system refuses (a limit of locked
// memory, a right not held), nothing is said and nothing else changes.
void keep_from_swap(const void* p, size_t n);

// probe_copy copies n bytes at address to out when all of them may be
// read, without the risk of a fault; false otherwise.
bool probe_copy(const void* address, void* out, size_t n);

#endif
