// vorla-host on POSIX systems: the editor's job, behind system/editor.h.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "system/editor.h"
#include "system/stop.h"

extern char** environ;

namespace {

// The editor runs in a process group of its own, so that a stop reaches
// everything it started (a shell, the editor, its helpers), and holds the
// terminal while it runs, as a shell's job does.
struct editor_job {
  pid_t group;
  int terminal;       // the controlling terminal, or -1
  bool handed;        // the terminal is the editor's now
};

// A background process may change the terminal's foreground only with
// SIGTTOU held off.
void set_foreground(int terminal, pid_t group) {
  sigset_t ttou, was;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &was);
  tcsetpgrp(terminal, group);
  sigprocmask(SIG_SETMASK, &was, nullptr);
}

void hand_terminal(editor_job* job) {
  if (job->terminal >= 0 && !job->handed && tcgetpgrp(job->terminal) == getpgrp()) {
    set_foreground(job->terminal, job->group);
    job->handed = true;
  }
}

void take_terminal(editor_job* job) {
  if (job->handed) set_foreground(job->terminal, getpgrp());
  job->handed = false;
}

bool group_runs(pid_t group) { return kill(-group, 0) == 0 || errno == EPERM; }

// descendants are the processes below this one, however far down: what the
// editor started, also what left its process group or session (Emacs takes
// a group of its own) or whose parent ended, which the subreaper made ours.
std::vector<pid_t> descendants() {
  std::vector<std::pair<pid_t, pid_t>> parents;  // pid, its parent
#if defined(__linux__)
  if (DIR* d = opendir("/proc")) {
    while (const dirent* e = readdir(d)) {
      char* end = nullptr;
      const long pid = strtol(e->d_name, &end, 10);
      if (pid <= 0 || *end != '\0') continue;
      char path[64], stat_line[512];
      snprintf(path, sizeof path, "/proc/%ld/stat", pid);
      FILE* f = fopen(path, "re");
      if (f == nullptr) continue;
      const size_t n = fread(stat_line, 1, sizeof stat_line - 1, f);
      fclose(f);
      stat_line[n] = '\0';
      // "pid (name) state ppid ...": the name may hold anything but ends at the last ')'.
      const char* close_paren = strrchr(stat_line, ')');
      char state = 0;
      long parent = 0;
      if (close_paren != nullptr && sscanf(close_paren + 1, " %c %ld", &state, &parent) == 2 && state != 'Z') {
        parents.push_back({pid_t(pid), pid_t(parent)});
      }
    }
    closedir(d);
  }
#endif
  std::vector<pid_t> below{getpid()};
  for (size_t i = 0; i < below.size(); i++) {
    for (const auto& p : parents) {
      if (p.second == below[i]) below.push_back(p.first);
    }
  }
  below.erase(below.begin());
  return below;
}

// signal_job sends signal to the editor's group and to every process below
// this one; it says whether any was there.
bool signal_job(pid_t group, int signal) {
  bool any = kill(-group, signal) == 0;
  for (pid_t p : descendants()) any = kill(p, signal) == 0 || any;
  return any;
}

// reap_orphans takes the end of every child that has ended: those the
// subreaper made ours too.
void reap_orphans() {
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

void pause_ms(long ms) {
  struct timespec step = {ms / 1000, ms % 1000 * 1000000L};
  nanosleep(&step, nullptr);
}

// end_editor ends the editor's whole job: every process of its group and
// every process below this one (what left the group too), the stop signal
// first, so that an editor saves what it must (Vim writes its swap file on
// a hangup), then SIGKILL to what still runs after a while. It returns when
// none runs, so that nothing writes into the copy's folder after it (or, for
// a process SIGKILL cannot end at once, a little later still).
void end_editor(editor_job* job, pid_t child, int signal, int* status) {
  take_terminal(job);
  signal_job(job->group, signal);
  signal_job(job->group, SIGCONT);  // a stopped editor cannot end
  bool reaped = child <= 0;
  constexpr int patience_ms = 5000, last_ms = 7000, step_ms = 20;
  for (int waited = 0; waited < last_ms; waited += step_ms) {
    if (!reaped && waitpid(child, status, WNOHANG) == child) reaped = true;
    reap_orphans();
    if (reaped && !group_runs(job->group) && descendants().empty()) return;
    if (waited == patience_ms) signal_job(job->group, SIGKILL);
    pause_ms(step_ms);
  }
}

// shell_quoted is word as one word of a POSIX shell.
std::string shell_quoted(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

std::string editor_program(const std::string& editor) {
  const size_t end = editor.find_first_of(" \t");
  std::string program = editor.substr(0, end);
  if (program.find('/') == std::string::npos) {
    const char* search = getenv("PATH");
    std::string folders = search != nullptr ? search : "";
    for (size_t at = 0; at <= folders.size();) {
      size_t colon = folders.find(':', at);
      if (colon == std::string::npos) colon = folders.size();
      const std::string candidate = (colon > at ? folders.substr(at, colon - at) : ".") + "/" + program;
      if (access(candidate.c_str(), X_OK) == 0) {
        program = candidate;
        break;
      }
      at = colon + 1;
    }
  }
  char resolved[PATH_MAX];
  if (realpath(program.c_str(), resolved) != nullptr) program = resolved;
  std::string name = program.substr(program.rfind('/') + 1);
  for (char& c : name) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return name;
}

// run_editor runs the editor on path, through the shell as git runs it (so
// that "code -w" works).
namespace {

// start_editor starts the editor command, its arguments and then path, by
// the shell as git does (so EDITOR may hold options), in a process group of
// its own.
failure start_editor(const std::string& editor, const std::vector<std::string>& arguments, const std::string& path,
                     pid_t* child) {
  std::string command = editor;
  for (const std::string& a : arguments) command += " " + shell_quoted(a);
  command += " \"$1\"";
  char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(command.c_str()),
                  const_cast<char*>("sh"), const_cast<char*>(path.c_str()), nullptr};
#if defined(__linux__)
  // What the editor starts and leaves (one that leaves its group, or whose
  // parent ends) stays below this process, for end_editor to find.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
#endif
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  const int spawned = posix_spawn(child, "/bin/sh", nullptr, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return fail(failure_file, "cannot start the editor '" + editor + "'", errno_cause(spawned));
  return succeeded();
}

// wait_for_editor waits for the editor's job to end, as a shell waits for a
// job: a stop signal ends it, a stop stops vorla-host with it.
failure wait_for_editor(editor_job* job, pid_t child, int* status) {
  for (;;) {
    if (stop_signal() != 0) {
      // A hangup is passed on as it came; an interrupt or a termination
      // as SIGTERM, which editors take as the end (Vim ignores SIGINT).
      end_editor(job, child, stop_signal() == SIGHUP ? SIGHUP : SIGTERM, status);
      return succeeded();
    }
    // Polled, so that a stop that comes just before a wait is not missed.
    const pid_t got = waitpid(child, status, WNOHANG | WUNTRACED);
    if (got == 0 || (got < 0 && errno == EINTR)) {
      pause_ms(50);
      continue;
    }
    if (got != child) return fail(failure_file, "cannot wait for the editor", errno_cause(errno));
    if (!WIFSTOPPED(*status)) return succeeded();
    // The editor stopped: it read the terminal before it was its own, or
    // was stopped (Ctrl-Z). vorla-host then stops with it, as a job does,
    // and when continued gives the terminal back and lets it go on.
    const bool wants_terminal = WSTOPSIG(*status) == SIGTTIN || WSTOPSIG(*status) == SIGTTOU;
    if (wants_terminal) hand_terminal(job);
    if (!wants_terminal || !job->handed) {
      take_terminal(job);
      raise(SIGTSTP);
      hand_terminal(job);
    }
    kill(-job->group, SIGCONT);
  }
}

// end_of is how the editor's shell, of wait status status, ended.
editor_end end_of(int status) {
  editor_end e;
  e.status = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
  e.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  // The shell that runs the editor command says a signal's end of it as
  // 128 + N, as git takes it too.
  if (WIFEXITED(status) && e.status > 128 && e.status < 128 + 65) {
    e.signal = e.status - 128;
    e.status = 0;
  }
  return e;
}

}  // namespace

failure run_editor(const std::string& editor, const std::vector<std::string>& arguments, const std::string& path,
                   editor_end* end) {
  struct timespec started;
  clock_gettime(CLOCK_MONOTONIC, &started);
  pid_t child;
  failure f = start_editor(editor, arguments, path, &child);
  if (failed(f)) return f;
  editor_job job{child, open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC), false};
  hand_terminal(&job);
  int status = 0;
  f = wait_for_editor(&job, child, &status);
  *end = end_of(status);
  struct timespec ended;
  clock_gettime(CLOCK_MONOTONIC, &ended);
  const int64_t ms = int64_t(ended.tv_sec - started.tv_sec) * 1000 + (ended.tv_nsec - started.tv_nsec) / 1000000;
  end->milliseconds = ms > 0 ? uint64_t(ms) : 0;
  // What it started and left running (a launcher's editor, a job sent to
  // the background) would go on with the copy: ended with the job.
  reap_orphans();
  if (!failed(f) && stop_signal() == 0 && (group_runs(job.group) || !descendants().empty())) {
    end->left_running = true;
    end->left_ended = true;
    int ignored = 0;
    end_editor(&job, 0, SIGTERM, &ignored);
  }
  take_terminal(&job);
  if (job.terminal >= 0) close(job.terminal);
  return f;
}

std::string signal_name(int signal) {
  static const struct {
    int number;
    const char* name;
  } names[] = {{SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"}, {SIGILL, "SIGILL"},
               {SIGTRAP, "SIGTRAP"}, {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},
               {SIGKILL, "SIGKILL"}, {SIGUSR1, "SIGUSR1"}, {SIGSEGV, "SIGSEGV"}, {SIGUSR2, "SIGUSR2"},
               {SIGPIPE, "SIGPIPE"}, {SIGALRM, "SIGALRM"}, {SIGTERM, "SIGTERM"}, {SIGSYS, "SIGSYS"}};
  for (const auto& n : names) {
    if (n.number == signal) return n.name;
  }
  return "signal " + std::to_string(signal);
}

// No program here ends by an exception code; a signal says it.
const char* exception_meaning(uint32_t) { return nullptr; }

bool environment_value(const char* name, std::string* value) {
  const char* v = getenv(name);
  if (v == nullptr) return false;
  *value = v;
  return true;
}

std::string default_editor() { return "vi"; }

