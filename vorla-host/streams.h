// Standard input and output for vorla-host: raw bytes on every system,
// lines read in large pieces, results written in large pieces.
#ifndef VORLA_HOST_STREAMS_H
#define VORLA_HOST_STREAMS_H

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "failure.h"
#include "line_reader.h"

// output collects results for standard output. It is written when it grows
// large and before each read of input, not per line, so streaming goes at
// the module's speed while an interactive user still sees each result.
struct output {
  std::unique_ptr<char[]> buffer;  // made on the first write
  size_t used;                     // bytes of buffer pending
  bool failed;  // a write to standard output failed; later writes are dropped
  system_cause cause;  // why that write failed
};

// Standard output is written once this much is pending; beyond it the
// buffer holds the most room out_room gives at once.
constexpr size_t output_piece = size_t(1) << 16;
constexpr size_t output_room_most = size_t(1) << 12;

// input_is_terminal is true when a person types standard input.
bool input_is_terminal();

// error_is_terminal is true when standard error goes to a person's screen,
// output_is_terminal when standard output does.
bool error_is_terminal();
bool output_is_terminal();

// out_room gives room for n bytes, n at most output_room_most, after what is
// pending; out_used then counts the bytes written there. Nothing else comes
// between the two.
char* out_room_after_flush(output* out, size_t n);
inline char* out_room(output* out, size_t n) {
  // Once less than a piece is pending, the buffer has the most room left.
  if (out->used < output_piece && out->buffer) return out->buffer.get() + out->used;
  return out_room_after_flush(out, n);
}
inline void out_used(output* out, size_t n) { out->used += n; }

void out_append(output* out, const char* bytes, size_t n);
// out_line_ended appends line and its ending: LF, or a zero byte.
void out_line_ended(output* out, const std::string& line, bool zero_terminated);
void out_line(output* out, const std::string& line);
// out_flush writes what is pending; false once any write has failed.
bool out_flush(output* out);
// out_fault is the failure of a standard output that could not be written.
failure out_fault(const output& out);

// place is where an input stands: an operand, or a line of standard input.
struct place {
  bool standard_input;
  bool zero_terminated;
  uint64_t number;  // from 1
};

// read_after_flush is the read_fn of standard input that first writes what
// is pending in out, so a typed line is answered at once.
failure read_after_flush(void* out, char* to, size_t n, size_t* got);

// stream_fault is why reader stopped with got, naming the line at fault.
failure stream_fault(const line_reader& reader, line_status got);

// stream_lines hands every line of standard input to item(line, length,
// where): lines without their ending (LF or CRLF), or zero-terminated
// lines, until item fails, with its failure. It flushes out before each
// read, and fails where the lines cannot be read. A template, so that the item's call
// sits in the loop.
template <typename Item>
failure stream_lines(const Item& item, output* out, bool zero_terminated) {
  line_reader reader;
  line_reader_init(&reader, read_after_flush, out, zero_terminated);
  for (;;) {
    char* line;
    size_t length;
    line_status got = next_line(&reader, &line, &length);
    if (got == line_ok) {
      failure f = item(line, length, place{true, zero_terminated, reader.number});
      if (failed(f)) return f;
      continue;
    }
    if (got == line_end) return succeeded();
    return stream_fault(reader, got);
  }
}

#endif
