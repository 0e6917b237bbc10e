/*
 * Moves bytes between the standard streams and the code that handles records. Results gather in an
 * output and go to stdout when they reach 64 KiB, before a read made by stream_records, or when a
 * caller flushes. stream_records gives the record reader a read function that flushes first, then
 * passes good records to the handler until input ends, a record is faulty or the handler stops. A
 * write failure stays recorded in the output, and later results are dropped.
 */
#include "lines.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "records.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

// A threshold and not a cap: a larger append is held whole and then written at once.
constexpr size_t output_piece = 1 << 16;

// read_after_flush reads standard input once what the lines before made is
// written, so a typed line is answered at once.
long read_after_flush(void* out, char* to, size_t n) {
  // A failed flush does not stop the reading; it stays in out->failed for the caller to find.
  out_flush(static_cast<output*>(out));
  return read_standard_input(nullptr, to, n);
}

}  // namespace

long read_standard_input(void*, char* to, size_t n) {
#if defined(_WIN32)
  return _read(0, to, static_cast<unsigned>(n));
#else
  ssize_t got;
  do {
    got = read(0, to, n);
  } while (got < 0 && errno == EINTR);
  return static_cast<long>(got);
#endif
}

void streams_binary() {
#if defined(_WIN32)
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
}

namespace {

// is_terminal says whether stream 0, 1 or 2 is a person's console.
bool is_terminal(int stream) {
#if defined(_WIN32)
  // The NUL device is a character device too; only a console has a mode.
  const DWORD handles[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  DWORD mode;
  return GetConsoleMode(GetStdHandle(handles[stream]), &mode) != 0;
#else
  return isatty(stream) != 0;
#endif
}

}  // namespace

bool input_is_terminal() { return is_terminal(0); }

bool error_is_terminal() { return is_terminal(2); }

void out_append(output* out, const char* bytes, size_t n) {
  out->pending.append(bytes, n);
  if (out->pending.size() >= output_piece) out_flush(out);
}

void out_record(output* out, const std::string& record, bool zero_terminated) {
  out->pending += record;
  out->pending += zero_terminated ? '\0' : '\n';
  if (out->pending.size() >= output_piece) out_flush(out);
}

void out_line(output* out, const std::string& line) { out_record(out, line, false); }

bool out_flush(output* out) {
  if (!out->failed && !out->pending.empty()) {
    // A short write may leave errno untouched; zero then makes out_fault say "write failed" and
    // not name an older error.
    errno = 0;
    if (fwrite(out->pending.data(), 1, out->pending.size(), stdout) != out->pending.size() ||
        fflush(stdout) != 0) {
      out->failed = true;
      out->error = errno;
    }
  }
  // Dropped after a failure too, so results do not pile up in memory once stdout is gone.
  out->pending.clear();
  return !out->failed;
}

std::string out_fault(const output& out) {
  return std::string("cannot write to standard output: ") +
         (out.error != 0 ? strerror(out.error) : "write failed");
}

stream_result stream_records(record_handler handle, void* context, output* out,
                             bool zero_terminated, std::string* fault) {
  record_reader reader;
  record_reader_init(&reader, read_after_flush, out, zero_terminated);
  for (;;) {
    char* record;
    size_t length;
    errno = 0;
    record_status status = next_record(&reader, &record, &length);
    if (status == record_end) return stream_ended;
    if (status != record_ok) {
      // Kept before the strings below are built, as building them may change errno.
      int error = errno;
      *fault = status == record_read_failed
                   ? "cannot read standard input: " + record_fault(reader, status, error)
                   : "standard input, " + record_fault(reader, status, error);
      return stream_failed;
    }
    if (!handle(context, record, length, reader.number)) return stream_stopped;
  }
}
