// vorla-host on POSIX systems: the standard streams and the terminal, behind
// system/streams.h and system/terminal.h.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "secrets.h"
#include "system/streams.h"
#include "system/terminal.h"
#include "system/stop.h"

// Standard streams.

failure read_standard_input(void*, char* to, size_t n, size_t* got) {
  ssize_t k;
  do {
    k = read(0, to, n);
  } while (k < 0 && errno == EINTR && stop_signal() == 0);
  *got = k < 0 ? 0 : size_t(k);
  if (k < 0) return fail(failure_input, "cannot read standard input", errno_cause(errno));
  return succeeded();
}

bool write_stream(int stream, const char* bytes, size_t n, system_cause* cause) {
  FILE* f = stream == 1 ? stdout : stderr;
  errno = 0;
  if (fwrite(bytes, 1, n, f) == n && fflush(f) == 0) return true;
  *cause = errno_cause(errno);
  return false;
}

void streams_ready() {
  // In order, so the lowest free number open() takes is the one closed.
  for (int fd = 0; fd <= 2; fd++) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
  }
}

bool stream_is_terminal(int stream) {
  return isatty(stream) != 0;
}

// The terminal.

namespace {

// The terminal's settings while echo is off, given back on every signal,
// as readpassphrase(3) does: on one that ends the prompt, what was typed
// ahead goes too, so a shell does not read a half-typed secret; on one that
// stops it, echo goes off again when it is continued, whatever the shell did
// to the terminal meanwhile (a shell turns echo on for itself).
int terminal = -1;
struct termios saved, quiet;
const int ending_signals[] = {SIGALRM, SIGHUP, SIGINT, SIGPIPE, SIGQUIT, SIGTERM};
const int stopping_signals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// set_terminal sets the terminal from a process in the background too, as
// it may be when stopped or continued.
void set_terminal(const struct termios& to) {
  sigset_t ttou, was;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &was);
  tcsetattr(terminal, TCSANOW, &to);
  sigprocmask(SIG_SETMASK, &was, nullptr);
}

void take_default(int signal) {
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  sigaction(signal, &plain, nullptr);
}

void on_prompt_signal(int signal);

// A stop that no handler sees (SIGSTOP) is known by its continuing.
void on_continue(int) {
  const int error = errno;
  set_terminal(quiet);
  errno = error;
}

void catch_prompt_signals() {
  struct sigaction on {};
  on.sa_handler = on_prompt_signal;
  sigfillset(&on.sa_mask);  // one at a time
  on.sa_flags = 0;          // no restart: the read returns and looks again
  for (int s : ending_signals) sigaction(s, &on, nullptr);
  for (int s : stopping_signals) sigaction(s, &on, nullptr);
  on.sa_handler = on_continue;
  sigaction(SIGCONT, &on, nullptr);
}

void on_prompt_signal(int signal) {
  const int error = errno;
  set_terminal(saved);
  bool stops = false;
  for (int s : stopping_signals) stops = stops || s == signal;
  if (!stops) {
    tcflush(terminal, TCIFLUSH);
    take_default(signal);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    sigprocmask(SIG_UNBLOCK, &one, nullptr);
    raise(signal);
    return;  // not reached
  }
  // Stopped, the prompt ends on what ends it without a handler that would
  // set the terminal from the background (kill %1 sends SIGTERM, then
  // SIGCONT), the terminal being given back already.
  for (int s : ending_signals) take_default(s);
  take_default(signal);
  sigset_t all;
  sigemptyset(&all);
  for (int s : ending_signals) sigaddset(&all, s);
  sigaddset(&all, signal);
  sigprocmask(SIG_UNBLOCK, &all, nullptr);
  raise(signal);
  // Continued.
  sigprocmask(SIG_BLOCK, &all, nullptr);
  catch_prompt_signals();
  set_terminal(quiet);
  errno = error;
}

}  // namespace

namespace {

// read_typed_line reads a line from the terminal at fd into line, at most
// secret_most bytes of it (*too_long where it held more, read to its end and
// kept nowhere): false where the terminal ended first.
bool read_typed_line(int fd, char* line, size_t* n, bool* too_long) {
  for (;;) {
    char c;
    ssize_t got = read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    if (c == '\n') return true;
    if (*n < secret_most) {
      line[(*n)++] = c;
    } else {
      *too_long = true;
    }
  }
}

}  // namespace

failure read_secret(const char* prompt, clear_text* text) {
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 || tcgetattr(fd, &saved) != 0) {
    if (fd >= 0) close(fd);
    return fail(failure_input, "no terminal to read the text from");
  }
  terminal = fd;
  quiet = saved;
  quiet.c_lflag &= ~tcflag_t(ECHO);
  quiet.c_lflag |= ECHONL;
  struct sigaction before[sizeof ending_signals / sizeof ending_signals[0] +
                          sizeof stopping_signals / sizeof stopping_signals[0] + 1];
  size_t k = 0;
  for (int s : ending_signals) sigaction(s, nullptr, &before[k++]);
  for (int s : stopping_signals) sigaction(s, nullptr, &before[k++]);
  sigaction(SIGCONT, nullptr, &before[k]);
  catch_prompt_signals();
  // Echo goes off before the question, and what is typed ahead is kept.
  set_terminal(quiet);
  auto restore = [&] {
    set_terminal(saved);
    size_t i = 0;
    for (int s : ending_signals) sigaction(s, &before[i++], nullptr);
    for (int s : stopping_signals) sigaction(s, &before[i++], nullptr);
    sigaction(SIGCONT, &before[i], nullptr);
    close(fd);
    terminal = -1;
  };
  if (write(fd, prompt, strlen(prompt)) < 0) {
    const int error = errno;
    restore();
    return fail(failure_output, "cannot write to the terminal", errno_cause(error));
  }
  // A buffer of its own size, never grown, wiped: no copy of the text is left
  // behind in memory given back.
  char line[secret_most + 1];
  size_t n = 0;
  bool too_long = false;
  const bool ended = read_typed_line(fd, line, &n, &too_long);
  restore();
  if (n > 0 && line[n - 1] == '\r') n--;
  text->clear();
  if (ended && !too_long) text->assign(line, n);
  wipe_bytes(line, sizeof line);
  if (too_long) return fail(failure_input, "the line typed is longer than " + std::to_string(secret_most) + " bytes");
  if (!ended) return fail(failure_input, "the terminal ended before a line was typed");
  return succeeded();
}
