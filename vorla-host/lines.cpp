#include "lines.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "files.h"
#include "records.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

long read_after_flush(void* out, char* to, size_t n) {
  out_flush(static_cast<output*>(out));
  errno = 0;
  return read_standard_input(nullptr, to, n);
}

#if defined(_WIN32)
namespace {

// windows_cause turns the C runtime's EINVAL for a stream into the cause a
// user can act on, as Linux names it. The runtime says EINVAL for a pipe
// whose reader has gone and for a folder given as standard input; the
// system's own code, which it keeps in _doserrno, tells them apart.
int windows_cause(int error) {
  if (error != EINVAL) return error;
  switch (_doserrno) {
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED:
      return EPIPE;
    case ERROR_INVALID_FUNCTION:  // ReadFile of a folder's handle
      return EISDIR;
    default:
      return error;
  }
}

}  // namespace
#endif

long read_standard_input(void*, char* to, size_t n) {
#if defined(_WIN32)
  int got = _read(0, to, static_cast<unsigned>(n));
  if (got < 0) errno = windows_cause(errno);
  return got;
#else
  ssize_t got;
  do {
    got = read(0, to, n);
  } while (got < 0 && errno == EINTR && stop_signal() == 0);
  return static_cast<long>(got);
#endif
}

void streams_ready() {
#if defined(_WIN32)
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#else
  // In order, so the lowest free number open() takes is the one closed.
  for (int fd = 0; fd <= 2; fd++) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
  }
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

namespace {

// write_out writes n bytes to standard output, or marks out failed.
void write_out(output* out, const char* bytes, size_t n) {
  if (out->failed || n == 0) return;
  errno = 0;
  if (fwrite(bytes, 1, n, stdout) != n || fflush(stdout) != 0) {
    out->failed = true;
    out->error = errno;
#if defined(_WIN32)
    out->error = windows_cause(out->error);
#endif
  }
}

}  // namespace

char* out_room_after_flush(output* out, size_t) {
  if (out->used >= output_piece) out_flush(out);
  if (!out->buffer) out->buffer.reset(new char[output_piece + output_room_most]);
  return out->buffer.get() + out->used;
}

void out_append(output* out, const char* bytes, size_t n) {
  if (n > output_room_most) {
    out_flush(out);
    write_out(out, bytes, n);
    return;
  }
  memcpy(out_room(out, n), bytes, n);
  out_used(out, n);
}

void out_record(output* out, const std::string& record, bool zero_terminated) {
  out_append(out, record.data(), record.size());
  const char ending = zero_terminated ? '\0' : '\n';
  out_append(out, &ending, 1);
}

void out_line(output* out, const std::string& line) { out_record(out, line, false); }

bool out_flush(output* out) {
  write_out(out, out->buffer.get(), out->used);
  out->used = 0;
  return !out->failed;
}

std::string out_fault(const output& out) {
  return std::string("cannot write to standard output: ") +
         (out.error != 0 ? strerror(out.error) : "write failed");
}

void stream_fault(const record_reader& reader, record_status got, std::string* fault) {
  int error = errno;
  *fault = got == record_read_failed ? "cannot read standard input: " + record_fault(reader, got, error)
                                     : "standard input, " + record_fault(reader, got, error);
}
