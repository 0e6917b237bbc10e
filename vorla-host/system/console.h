// The standard streams, the terminal or console and the memory probe, as
// each system has them: system/console_posix.cpp and
// system/console_windows.cpp (with read_standard_input and streams_ready of
// streams.h and read_secret of prompt.h).
#ifndef VORLA_HOST_SYSTEM_CONSOLE_H
#define VORLA_HOST_SYSTEM_CONSOLE_H

#include <stddef.h>

#include "failure.h"

// write_some writes at most n bytes to the descriptor, retrying after a
// signal: the count, or -1 with the system's cause in *cause.
long write_some(int fd, const char* bytes, size_t n, system_cause* cause);

// write_stream writes all n bytes to standard output (stream 1) or standard
// error (2) and flushes them: false with the cause in *cause where it
// cannot, as Linux would name it (the Windows runtime says EINVAL for a
// broken pipe). Bytes
// go as they are, but to a Windows console, which takes their UTF-8 as
// UTF-16 text (a sequence cut between two writes is completed by the next).
bool write_stream(int stream, const char* bytes, size_t n, system_cause* cause);

// stream_is_terminal says whether stream 0, 1 or 2 is a person's console.
bool stream_is_terminal(int stream);

// readable_piece copies n bytes at address to out when all of them may be
// read, without the risk of a fault; false otherwise.
bool readable_piece(const void* address, void* out, size_t n);

#endif
