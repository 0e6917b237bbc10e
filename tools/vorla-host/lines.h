// Standard input and output for vorla-host: raw bytes on every system,
// records read in large pieces, results written in large pieces.
#ifndef VORLA_HOST_LINES_H
#define VORLA_HOST_LINES_H

#include <stddef.h>
#include <stdint.h>

#include <string>

// output collects results for standard output. It is written when it grows
// large and before each read of input, not per line, so streaming goes at
// the module's speed while an interactive user still sees each result.
struct output {
  std::string pending;
  bool failed;  // a write to standard output failed; later writes are dropped
  int error;    // errno of the failed write
};

// streams_binary puts standard input and output into binary mode, so that
// line endings are read and written as they are.
void streams_binary();

// input_is_terminal is true when a person types standard input.
bool input_is_terminal();

// error_is_terminal is true when standard error goes to a person's screen.
bool error_is_terminal();

void out_append(output* out, const char* bytes, size_t n);
// out_record appends record and its ending: LF, or a zero byte.
void out_record(output* out, const std::string& record, bool zero_terminated);
void out_line(output* out, const std::string& line);
// out_flush writes what is pending; false once any write has failed.
bool out_flush(output* out);
// out_fault says why standard output could not be written.
std::string out_fault(const output& out);

// read_standard_input is a read_fn over standard input, raw bytes: it
// returns as soon as any bytes are there.
long read_standard_input(void* unused, char* to, size_t n);

// record_handler takes one record, zero-terminated and writable, of length
// bytes, the number-th of the stream; it returns false to stop the stream.
typedef bool (*record_handler)(void* context, char* record, size_t length, uint64_t number);

enum stream_result { stream_ended, stream_stopped, stream_failed };

// stream_records hands every record of standard input to handle: lines
// without their ending (LF or CRLF), or zero-terminated records. It flushes
// out before each read. On stream_failed *fault says why, naming the record
// where one is at fault.
stream_result stream_records(record_handler handle, void* context, output* out,
                             bool zero_terminated, std::string* fault);

#endif
