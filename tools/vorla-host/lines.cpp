#include "lines.h"

#include <stdio.h>
#include <string.h>

#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <errno.h>
#include <unistd.h>
#endif

namespace {

constexpr size_t input_piece = 1 << 16;
constexpr size_t output_piece = 1 << 16;

// read_input reads what standard input has, at most n bytes: a count, 0 at
// its end, -1 on failure. It returns as soon as any bytes are there, so a
// typed line is answered at once.
long read_input(char* to, size_t n) {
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

}  // namespace

void streams_binary() {
#if defined(_WIN32)
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
}

bool input_is_terminal() {
#if defined(_WIN32)
  // The NUL device is a character device too; only a console has a mode.
  DWORD mode;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
#else
  return isatty(0) != 0;
#endif
}

void out_append(output* out, const char* bytes, size_t n) {
  out->pending.append(bytes, n);
  if (out->pending.size() >= output_piece) out_flush(out);
}

void out_line(output* out, const std::string& line) {
  out->pending += line;
  out->pending += '\n';
  if (out->pending.size() >= output_piece) out_flush(out);
}

bool out_flush(output* out) {
  if (!out->failed && !out->pending.empty()) {
    if (fwrite(out->pending.data(), 1, out->pending.size(), stdout) != out->pending.size() ||
        fflush(stdout) != 0) {
      out->failed = true;
    }
  }
  out->pending.clear();
  return !out->failed;
}

void append_text(std::string* to, const char* text, size_t n) {
  for (size_t i = 0; i < n; i++) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) {
      char escape[5];
      snprintf(escape, sizeof escape, "\\x%02x", c);
      to->append(escape, 4);
    } else {
      to->push_back(static_cast<char>(c));
    }
  }
}

void append_hex(std::string* to, const void* bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  const unsigned char* b = static_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < n; i++) {
    to->push_back(digits[b[i] >> 4]);
    to->push_back(digits[b[i] & 15]);
  }
}

stream_result stream_lines(line_handler handle, void* context, output* out) {
  std::vector<char> piece(input_piece);
  std::string carried;  // the start of a line that the previous piece broke off
  for (;;) {
    long got = read_input(piece.data(), piece.size());
    if (got < 0) return stream_read_failed;
    if (got == 0) break;
    char* p = piece.data();
    char* end = p + got;
    while (p < end) {
      char* newline = static_cast<char*>(memchr(p, '\n', size_t(end - p)));
      if (newline == nullptr) {
        carried.append(p, size_t(end - p));
        break;
      }
      char* line = p;
      char* line_end = newline;
      if (!carried.empty()) {
        carried.append(p, size_t(newline - p));
        line = &carried[0];
        line_end = line + carried.size();
      }
      if (line_end > line && line_end[-1] == '\r') line_end--;
      *line_end = '\0';
      bool go_on = handle(context, line);
      carried.clear();
      if (!go_on) return stream_stopped;
      p = newline + 1;
    }
    out_flush(out);
  }
  if (!carried.empty() && !handle(context, &carried[0])) return stream_stopped;
  return stream_ended;
}
