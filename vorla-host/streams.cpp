#include "streams.h"

#include <string.h>

#include "line_reader.h"
#include "system/streams.h"
#include "system/memory.h"

failure read_after_flush(void* out, char* to, size_t n, size_t* got) {
  out_flush(static_cast<output*>(out));
  return read_standard_input(nullptr, to, n, got);
}

bool input_is_terminal() { return stream_is_terminal(0); }

bool error_is_terminal() { return stream_is_terminal(2); }

bool output_is_terminal() { return stream_is_terminal(1); }

namespace {

// write_out writes n bytes to standard output, or marks out failed.
void write_out(output* out, const char* bytes, size_t n) {
  if (out->failed || n == 0) return;
  if (!write_stream(1, bytes, n, &out->cause)) out->failed = true;
}

}  // namespace

char* out_room_after_flush(output* out, size_t) {
  if (out->used >= output_piece) out_flush(out);
  if (!out->buffer) {
    // Texts pass through it (decode's, view's).
    out->buffer.reset(new char[output_piece + output_room_most]);
    keep_from_swap(out->buffer.get(), output_piece + output_room_most);
  }
  return out->buffer.get() + out->used;
}

void out_append(output* out, const char* bytes, size_t n) {
  if (n > output_room_most) {
    // Pending bytes go first, to keep the order.
    out_flush(out);
    write_out(out, bytes, n);
    return;
  }
  memcpy(out_room(out, n), bytes, n);
  out_used(out, n);
}

void out_line_ended(output* out, const std::string& line, bool zero_terminated) {
  out_append(out, line.data(), line.size());
  const char ending = zero_terminated ? '\0' : '\n';
  out_append(out, &ending, 1);
}

void out_line(output* out, const std::string& line) { out_line_ended(out, line, false); }

bool out_flush(output* out) {
  write_out(out, out->buffer.get(), out->used);
  // Reset after a failed write too, so the buffer cannot overfill once output is lost.
  out->used = 0;
  return !out->failed;
}

failure out_fault(const output& out) {
  if (out.cause.number == 0) return fail(failure_output, "cannot write to standard output: write failed");
  return fail(failure_output, "cannot write to standard output", out.cause);
}

failure stream_fault(const line_reader& reader, line_status got) {
  if (got == line_read_failed) return reader.read_failure;
  return fail(failure_input, "standard input, " + line_fault(reader, got));
}
