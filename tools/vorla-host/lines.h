// Standard input and output for vorla-host: raw bytes on every system, lines
// read in large pieces, results written in large pieces.
#ifndef VORLA_HOST_LINES_H
#define VORLA_HOST_LINES_H

#include <stddef.h>

#include <string>

// output collects results for standard output. It is written when it grows
// large and after each piece of input, not per line, so streaming goes at
// the module's speed while an interactive user still sees each result.
struct output {
  std::string pending;
  bool failed;  // a write to standard output failed; later writes are dropped
};

// streams_binary puts standard input and output into binary mode, so that
// line endings are read and written as they are.
void streams_binary();

// input_is_terminal is true when a person types standard input.
bool input_is_terminal();

void out_append(output* out, const char* bytes, size_t n);
void out_line(output* out, const std::string& line);
// out_flush writes what is pending; false once any write has failed.
bool out_flush(output* out);

// append_text appends n bytes of text as a terminal shows them unchanged:
// control bytes and DEL, which would break the one-line-per-result form,
// appear as \xNN; every other byte is copied.
void append_text(std::string* to, const char* text, size_t n);

// append_hex appends n bytes as lowercase hexadecimal digits.
void append_hex(std::string* to, const void* bytes, size_t n);

// line_handler takes one line, zero-terminated and writable, and returns
// false to stop the stream.
typedef bool (*line_handler)(void* context, char* line);

enum stream_result { stream_ended, stream_stopped, stream_read_failed };

// stream_lines hands every line of standard input to handle, without its
// line ending (LF or CRLF); a last line without LF counts as a line. It
// flushes out after each piece of input.
stream_result stream_lines(line_handler handle, void* context, output* out);

#endif
