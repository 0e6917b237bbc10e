// Splitting a byte stream into lines: each ends in LF or CRLF or, read
// zero-terminated as sort -z and xargs -0 read them, in a zero byte (which
// messages call a record, as those tools do). The reader holds at most one
// line of line_limit bytes and one piece of input, whatever the input is.
#ifndef VORLA_HOST_LINE_READER_H
#define VORLA_HOST_LINE_READER_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>

#include "failure.h"
#include <string>

// The longest line, its ending not counted, that a reader takes.
constexpr size_t line_limit = size_t(1) << 20;
constexpr const char* line_limit_text = "1 MiB (1048576 bytes)";

// read_fn reads at most n bytes into to, *got of them: 0 at the end of the
// input. Where it cannot, it fails saying so, with the system's cause taken
// at the call that failed.
typedef failure (*read_fn)(void* source, char* to, size_t n, size_t* got);

// line_reader's first_zero while no zero byte has been read.
constexpr size_t line_no_zero = ~size_t(0);

struct line_reader {
  read_fn read;
  void* source;
  bool zero_terminated;      // lines end in a zero byte, not in LF or CRLF
  std::unique_ptr<char[]> buffer;  // the input not yet handed out, at [start, end)
  size_t start;
  size_t end;
  size_t searched;  // bytes from start known to hold no ending
  size_t first_zero;  // offset in buffer of the first zero byte read, for lines; else line_no_zero
  bool at_end;
  uint64_t number;  // of the last line handed out, from 1
  failure read_failure;  // after line_read_failed: how the read failed
  size_t touched;   // the most of buffer ever read into
  // The lines may be secrets (encode's texts): what was read goes wiped.
  ~line_reader();
};

enum line_status {
  line_ok,
  line_end,
  line_too_long,   // longer than line_limit
  line_has_zero,   // a line that holds a zero byte
  line_read_failed,
};

// line_reader_init readies reader to read lines from source.
void line_reader_init(line_reader* reader, read_fn read, void* source, bool zero_terminated);

// next_line hands out the next line, zero-terminated and writable in
// place: its ending is not part of it (LF or CRLF, or the zero byte), and a
// last line without one counts. After line_too_long,
// line_has_zero and line_read_failed nothing more is read; reader->number
// is then the line at fault.
inline line_status next_line(line_reader* reader, char** line, size_t* length);

// The parts of next_line: a line found whole in the buffer is handed out
// inline, as most are; otherwise more is read.
line_status next_line_reading(line_reader* reader, char** line, size_t* length);

// line_found hands out the n bytes at buffer offset start, ended at offset
// ending by a separator unless the input ended there.
inline line_status line_found(line_reader* reader, size_t n, size_t ending, bool separated,
                                  char** line, size_t* length) {
  char* first = reader->buffer.get() + reader->start;
  // Only a line that ends in LF has a CRLF ending.
  if (separated && !reader->zero_terminated && n > 0 && first[n - 1] == '\r') n--;
  reader->number++;
  if (n > line_limit) return line_too_long;
  // No zero byte lies before start: the line holding it ended the reading.
  if (reader->first_zero - reader->start < n) return line_has_zero;
  first[n] = '\0';
  reader->start = separated ? ending + 1 : ending;
  reader->searched = 0;
  *line = first;
  *length = n;
  return line_ok;
}

inline line_status next_line(line_reader* reader, char** line, size_t* length) {
  char* base = reader->buffer.get();
  char* first = base + reader->start;
  size_t have = reader->end - reader->start;
  // What an earlier call searched holds no separator; only new bytes are looked at.
  const char* found = static_cast<const char*>(memchr(
      first + reader->searched, reader->zero_terminated ? '\0' : '\n', have - reader->searched));
  if (found == nullptr) return next_line_reading(reader, line, length);
  return line_found(reader, size_t(found - first), size_t(found - base), true, line, length);
}

// line_fault says what line_too_long or line_has_zero means, for a message
// naming the line.
std::string line_fault(const line_reader& reader, line_status status);

#endif
