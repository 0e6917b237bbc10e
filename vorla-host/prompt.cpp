/*
 * Asks a question on the controlling terminal itself and reads one line with echo off, so standard
 * input and output may be redirected. The Windows build reads UTF-16 from the console and converts
 * it to UTF-8; the other takes the bytes as typed. Both save the terminal's mode before changing
 * it. Outside Windows a signal handler shares that saved mode through file-level variables, so
 * calls must not overlap.
 */
#include "prompt.h"

#include <errno.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>

#include "loader.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>
#endif

#if defined(_WIN32)

bool read_secret(const char* prompt, std::string* text, std::string* why) {
  HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
  HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  DWORD mode = 0;
  if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE || !GetConsoleMode(in, &mode)) {
    if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    *why = "no console to read the text from";
    return false;
  }
  DWORD written;
  WriteConsoleA(out, prompt, DWORD(strlen(prompt)), &written, nullptr);
  SetConsoleMode(in, (mode & ~DWORD(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT);
  std::wstring line;
  wchar_t piece[256];
  DWORD got = 0;
  bool ok = true;
  // A long line comes in pieces: 300 characters and CR LF are read as 256 units, then 46.
  while (line.find(L'\n') == std::wstring::npos) {
    if (!ReadConsoleW(in, piece, 256, &got, nullptr) || got == 0) {
      ok = false;
      break;
    }
    line.append(piece, got);
  }
  SetConsoleMode(in, mode);
  // With echo off the Enter typed is not shown, so the cursor is moved on here.
  WriteConsoleA(out, "\r\n", 2, &written, nullptr);
  CloseHandle(in);
  CloseHandle(out);
  while (!line.empty() && (line.back() == L'\n' || line.back() == L'\r')) line.pop_back();
  if (!ok) {
    *why = "cannot read the console";
    return false;
  }
  if (!utf8_from_wide(line.c_str(), text)) {
    *why = "the text typed is not valid UTF-16";
    return false;
  }
  return true;
}

#else

namespace {

// The terminal's settings while echo is off, given back on a stop too.
int terminal = -1;
struct termios saved;

// Restores echo first, then raises the signal again under its default action, so the process still
// ends by that signal.
void give_back(int signal) {
  tcsetattr(terminal, TCSANOW, &saved);
  ::signal(signal, SIG_DFL);
  raise(signal);
}

}  // namespace

bool read_secret(const char* prompt, std::string* text, std::string* why) {
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  struct termios quiet;
  if (fd < 0 || tcgetattr(fd, &saved) != 0) {
    if (fd >= 0) close(fd);
    *why = "no terminal to read the text from";
    return false;
  }
  // Both terminal and saved must be set before the handlers are installed, as give_back uses them.
  terminal = fd;
  quiet = saved;
  quiet.c_lflag &= ~tcflag_t(ECHO);
  // ECHONL still shows the newline while ECHO is off.
  quiet.c_lflag |= ECHONL;
  void (*interrupt)(int) = signal(SIGINT, give_back);
  void (*terminate)(int) = signal(SIGTERM, give_back);
  void (*hangup)(int) = signal(SIGHUP, give_back);
  // Echo goes off before the question, and what is typed ahead is kept.
  tcsetattr(fd, TCSANOW, &quiet);
  if (write(fd, prompt, strlen(prompt)) < 0) {
    tcsetattr(fd, TCSANOW, &saved);
    close(fd);
    *why = std::string("cannot write to the terminal: ") + strerror(errno);
    return false;
  }
  text->clear();
  bool ok = true;
  for (;;) {
    char c;
    ssize_t got = read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    // Zero is end of input, such as Ctrl-D on an empty line.
    if (got <= 0) {
      ok = false;
      break;
    }
    if (c == '\n') break;
    text->push_back(c);
  }
  // Echo returns before the earlier handlers do, so a signal in between cannot leave it off.
  tcsetattr(fd, TCSANOW, &saved);
  signal(SIGINT, interrupt);
  signal(SIGTERM, terminate);
  signal(SIGHUP, hangup);
  close(fd);
  terminal = -1;
  if (!text->empty() && text->back() == '\r') text->pop_back();
  if (!ok) *why = "the terminal ended before a line was typed";
  return ok;
}

#endif
