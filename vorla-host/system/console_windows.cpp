// vorla-host on Windows: the standard streams and the console, behind
// system/streams.h and system/terminal.h.
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <string>

#include "loader.h"
#include "secrets.h"
#include "system/streams.h"
#include "system/terminal.h"
#include "system/stop.h"
#include "system/windows_support.h"

// Standard streams.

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

HANDLE standard_handle(int stream) {
  const DWORD handles[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  return GetStdHandle(handles[stream]);
}

// is_console asks the system once per stream: the standard handles stay
// what they are for the run, and every write would ask again.
bool is_console(int stream) {
  static int known[3] = {-1, -1, -1};
  if (known[stream] < 0) {
    DWORD mode;
    known[stream] = GetConsoleMode(standard_handle(stream), &mode) != 0;
  }
  return known[stream] != 0;
}

// What was typed at the console, as UTF-8 not yet handed out, and a high
// surrogate whose low half the next read brings.
std::string typed;
size_t typed_at = 0;
wchar_t pending_high = 0;
bool typed_ended = false;
bool typed_line_start = true;  // what was read so far ended a line

// read_console reads what is typed, UTF-16, as UTF-8: the code page of the
// C runtime's read would make "?" of every character it lacks.
long read_console(char* to, size_t n) {
  while (typed_at == typed.size() && !typed_ended) {
    wchar_t piece[1024];
    size_t have = 0;
    if (pending_high != 0) piece[have++] = pending_high;
    pending_high = 0;
    DWORD got = 0;
    if (!ReadConsoleW(standard_handle(0), piece + have, DWORD(1024 - have), &got, nullptr)) {
      errno = stop_signal() != 0 ? EINTR : EIO;
      return -1;
    }
    have += got;
    if (got == 0) typed_ended = true;
    // A read may bring more than one line, or the rest of one.
    have = console_typed_end(reinterpret_cast<const uint16_t*>(piece), have, typed_line_start, &typed_ended);
    if (have > 0) typed_line_start = piece[have - 1] == L'\n';
    if (have > 0 && piece[have - 1] >= 0xd800 && piece[have - 1] < 0xdc00) pending_high = piece[--have];
    if (have == 0) continue;
    const std::wstring wide(piece, have);
    if (!utf8_from_wide(wide.c_str(), &typed)) {
      // A lone surrogate has no UTF-8: refused, never replaced.
      typed.clear();
      errno = EILSEQ;
      return -1;
    }
    typed_at = 0;
  }
  const size_t k = typed.size() - typed_at < n ? typed.size() - typed_at : n;
  memcpy(to, typed.data() + typed_at, k);
  typed_at += k;
  return long(k);
}

// The start of a UTF-8 sequence that a write to the console left for the
// next one, per stream.
std::string unwritten[3];

// complete_length is how much of bytes is whole UTF-8 sequences (or bytes
// that are none, which the conversion replaces), leaving a sequence cut at
// the end for the next write.
size_t complete_length(const std::string& bytes) {
  const size_t n = bytes.size();
  for (size_t back = 1; back <= 3 && back <= n; back++) {
    const unsigned char c = static_cast<unsigned char>(bytes[n - back]);
    if ((c & 0xc0) == 0x80) continue;  // a continuation byte
    const size_t length = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
    return length > back ? n - back : n;
  }
  return n;
}

bool write_console(int stream, const char* bytes, size_t n) {
  std::string text = unwritten[stream] + std::string(bytes, n);
  const size_t whole = complete_length(text);
  unwritten[stream] = text.substr(whole);
  text.resize(whole);
  if (text.empty()) return true;
  // Bytes that are no UTF-8 show as U+FFFD: a console shows only text.
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring wide(size_t(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), &wide[0], length);
  for (size_t at = 0; at < wide.size();) {
    DWORD written = 0;
    const DWORD chunk = DWORD(wide.size() - at < 8192 ? wide.size() - at : 8192);
    if (!WriteConsoleW(standard_handle(stream), wide.data() + at, chunk, &written, nullptr) || written == 0) {
      errno = EIO;
      return false;
    }
    at += written;
  }
  return true;
}

}  // namespace

failure read_standard_input(void*, char* to, size_t n, size_t* got) {
  const long k = is_console(0) ? read_console(to, n) : _read(0, to, static_cast<unsigned>(n));
  *got = k < 0 ? 0 : size_t(k);
  if (k < 0) return fail(failure_input, "cannot read standard input", errno_cause(windows_cause(errno)));
  return succeeded();
}

bool write_stream(int stream, const char* bytes, size_t n, system_cause* cause) {
  FILE* f = stream == 1 ? stdout : stderr;
  errno = 0;
  if (is_console(stream) ? write_console(stream, bytes, n) : fwrite(bytes, 1, n, f) == n && fflush(f) == 0) {
    return true;
  }
  *cause = errno_cause(windows_cause(errno));
  return false;
}

void streams_ready() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

// The NUL device is a character device too; only a console has a mode.
bool stream_is_terminal(int stream) { return is_console(stream); }

// The console.

failure read_secret(const char* prompt, clear_text* text) {
  HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
  HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  DWORD mode = 0;
  if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE || !GetConsoleMode(in, &mode)) {
    if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    return fail(failure_input, "no console to read the text from");
  }
  DWORD written;
  WriteConsoleA(out, prompt, DWORD(strlen(prompt)), &written, nullptr);
  SetConsoleMode(in, (mode & ~DWORD(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT);
  // One buffer of its own, wiped after: no growing string leaves copies of
  // the text in the heap. A line that does not fit is refused.
  wchar_t line[secret_most + 1];
  size_t length = 0;
  DWORD got = 0;
  bool ok = true, ended = false;
  while (ok && !ended) {
    if (length == secret_most || !ReadConsoleW(in, line + length, DWORD(secret_most - length), &got, nullptr) ||
        got == 0) {
      ok = false;
      break;
    }
    for (DWORD i = 0; i < got; i++) ended = ended || line[length + i] == L'\n';
    length += got;
  }
  SetConsoleMode(in, mode);
  WriteConsoleA(out, "\r\n", 2, &written, nullptr);
  CloseHandle(in);
  CloseHandle(out);
  while (length > 0 && (line[length - 1] == L'\n' || line[length - 1] == L'\r')) length--;
  line[length] = 0;
  // Its UTF-8 in a buffer of its own too, then in place in text.
  char utf8[4 * secret_most + 1];
  const int n = ok ? WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, line, int(length), utf8, int(sizeof utf8),
                                         nullptr, nullptr)
                   : 0;
  const bool utf16 = ok && (n > 0 || length == 0);
  text->clear();
  if (utf16) text->assign(utf8, size_t(n));
  SecureZeroMemory(utf8, sizeof utf8);
  SecureZeroMemory(line, sizeof line);
  if (!ok) {
    return fail(failure_input,
                length >= secret_most ? "the line typed is longer than " + std::to_string(secret_most) + " characters"
                                      : "cannot read the console");
  }
  if (!utf16) return fail(failure_input, "the text typed is not valid UTF-16");
  return succeeded();
}

