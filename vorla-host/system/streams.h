// The standard streams as each system has them: system/console_posix.cpp
// and system/console_windows.cpp. Bytes go in and out as they are, but at a
// Windows console, which takes and gives text as UTF-16.
#ifndef VORLA_HOST_SYSTEM_STREAMS_H
#define VORLA_HOST_SYSTEM_STREAMS_H

#include <stddef.h>
#include <stdint.h>

#include "failure.h"

// streams_ready comes before anything opens a descriptor. It holds a closed
// standard input, output or error open so that no later file takes its
// number, in a way that reading or writing it fails as on a closed one
// (EBADF), and it puts the streams into binary mode, so that line endings are
// read and written as they are.
void streams_ready();

// read_standard_input is a read_fn over standard input, raw bytes: it
// returns as soon as any bytes are there. From a Windows console they are
// the UTF-8 of what was typed (Ctrl+Z at the start of a line ends it), and
// a text with no UTF-8 form fails with EILSEQ.
failure read_standard_input(void* unused, char* to, size_t n, size_t* got);

// write_stream writes all n bytes to standard output (stream 1) or standard
// error (2) and flushes them: false with the cause in *cause where it
// cannot, as Linux would name it (the Windows runtime says EINVAL for a
// broken pipe). Bytes
// go as they are, but to a Windows console, which takes their UTF-8 as
// UTF-16 text (a sequence cut between two writes is completed by the next).
bool write_stream(int stream, const char* bytes, size_t n, system_cause* cause);

// stream_is_terminal says whether stream 0, 1 or 2 is a person's console.
bool stream_is_terminal(int stream);

// console_typed_end is how much of a piece read from a Windows console, in
// UTF-16 units, is text: Ctrl+Z (0x1a) at the start of a line ends the input
// there, as the C runtime has it, and *ended is set; anywhere else it is a
// character like any other. at_line_start says whether the piece begins a
// line (the one before it ended in a line feed, or it is the first).
inline size_t console_typed_end(const uint16_t* units, size_t n, bool at_line_start, bool* ended) {
  for (size_t i = 0; i < n; i++) {
    if (units[i] == 0x1a && (i == 0 ? at_line_start : units[i - 1] == '\n')) {
      *ended = true;
      return i;
    }
  }
  return n;
}

#endif
