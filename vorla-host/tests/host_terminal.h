// The terminal in the end-to-end tests of vorla-host: a program run on a
// pseudo-terminal of its own, the tool waiting on a silent pipe, and encode
// --prompt as a shell with job control runs it.
#ifndef VORLA_HOST_TESTS_HOST_TERMINAL_H
#define VORLA_HOST_TESTS_HOST_TERMINAL_H

#include "host_run.h"

#if !defined(_WIN32) && !defined(VORLA_EMULATOR)

// run_on_terminal runs args on a pseudo-terminal of its own, typing each
// answer once the program has asked (its prompt ends in ": "), and gives its
// exit status (128 + N for a signal N) and all the terminal showed; where
// echo is given, whether the terminal echoes once the program has ended.
// An answer that stops the program and continues it, as a shell's Ctrl-Z
// and fg do, in place of typing a line.
const char stop_and_continue[] = "\x1a";


inline int run_on_terminal(const std::vector<std::string>& args, const std::vector<std::string>& answers, std::string* screen,
                    bool* echo = nullptr) {
  int master;
  pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
  if (child < 0) return -1;
  if (child == 0) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  size_t answered = 0, asked = 0, stops = 0;
  char piece[4096];
  for (;;) {
    // A program that waits for more than it was given is ended.
    pollfd wait_for{master, POLLIN, 0};
    if (poll(&wait_for, 1, 10000) <= 0) {
      kill(child, SIGKILL);
      screen->append("\n[no answer within 10 s: killed]");
      break;
    }
    ssize_t n = read(master, piece, sizeof piece);
    if (n <= 0) break;
    screen->append(piece, size_t(n));
    // Each new prompt gets the next answer.
    size_t at = 0;
    asked = 0;
    while ((at = screen->find(": ", at)) != std::string::npos) {
      asked++;
      at += 2;
    }
    while (answered - stops < asked && answered < answers.size()) {
      if (answers[answered] == stop_and_continue) {
        // As Ctrl-Z and fg do: the program stopped, the shell's echo on
        // meanwhile, then continued; the next answer once it has settled.
        answered++;
        stops++;
        int stopped = 0;
        kill(child, SIGSTOP);
        waitpid(child, &stopped, WUNTRACED);
        termios shell{};
        tcgetattr(master, &shell);
        shell.c_lflag |= ECHO;
        tcsetattr(master, TCSANOW, &shell);
        kill(child, SIGCONT);
        for (int i = 0; i < 100 && tcgetattr(master, &shell) == 0 && (shell.c_lflag & ECHO); i++) usleep(20000);
        continue;
      }
      std::string line = answers[answered++] + "\n";
      if (write(master, line.data(), line.size()) < 0) break;
    }
  }
  int status = 0;
  waitpid(child, &status, 0);
  termios after{};
  if (echo != nullptr) *echo = tcgetattr(master, &after) == 0 && (after.c_lflag & ECHO) != 0;
  close(master);
  return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

#endif

#if !defined(_WIN32)
#if !defined(VORLA_EMULATOR)
// waiting_on_input starts the tool with args, its standard input a pipe that
// stays open and silent, and gives its process once it waits in a read of
// that pipe (and the pipe's end to write, and its standard error's to read;
// its standard output's too where output is given).
inline pid_t waiting_on_input(const std::vector<std::string>& args, int* input, int* errors, int* output = nullptr) {
  int in[2], err[2], out[2] = {-1, -1};
  if (pipe(in) != 0 || pipe(err) != 0 || (output != nullptr && pipe(out) != 0)) return -1;
  pid_t child = fork();
  if (child == 0) {
    dup2(in[0], 0);
    dup2(err[1], 2);
    if (output != nullptr) dup2(out[1], 1);
    for (int fd : {in[0], in[1], err[0], err[1], out[0], out[1]}) {
      if (fd >= 0) close(fd);
    }
    std::vector<char*> argv;
    const std::string tool = beside("vorla-host");
    argv.push_back(const_cast<char*>(tool.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(in[0]);
  close(err[1]);
  *input = in[1];
  *errors = err[0];
  if (output != nullptr) {
    close(out[1]);
    *output = out[0];
  }
  const std::string wchan = "/proc/" + std::to_string(child) + "/wchan";
  for (int i = 0; i < 500 && read_file(wchan).find("pipe_read") == std::string::npos; i++) usleep(10000);
  return child;
}

#endif
#endif

#if !defined(_WIN32) && !defined(VORLA_EMULATOR)

// process_state is the state letter of /proc/PID/stat ('T' for stopped),
// or 0 when the process is gone.
inline char process_state(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}


// prompt_terminal runs encode --prompt on a pseudo-terminal as a shell with
// job control runs it: in a process group of its own in the foreground, the
// shell waiting. When the prompt stops, the shell takes the terminal back
// and waits to be told: 'f' is fg (the terminal given back, then SIGCONT),
// 'k' is kill %1 (SIGTERM and SIGCONT to the stopped job, which stays in the
// background). After the prompt, the shell reads the next line as it would
// read its next command, and shows it with the prompt's status.
struct prompt_terminal {
  int master = -1;
  int told = -1;   // what the shell is told to do
  pid_t shell = -1;
  pid_t job = -1;  // the prompt's process and group
  std::string screen;

  // start runs the tool with args as the shell's foreground job; with
  // tostop set, a process of the background that writes to the terminal is
  // stopped, as stty tostop makes it.
  bool start(const std::vector<std::string>& args = {"encode", "--prompt"}, bool tostop = false) {
    int ends[2], orders[2];
    if (pipe(ends) != 0 || pipe(orders) != 0) return false;
    shell = forkpty(&master, nullptr, nullptr, nullptr);
    if (shell < 0) return false;
    if (shell == 0) {
      close(ends[0]);
      close(orders[1]);
      termios settings{};
      if (tostop && tcgetattr(0, &settings) == 0) {
        settings.c_lflag |= TOSTOP;
        tcsetattr(0, TCSANOW, &settings);
      }
      for (int s : {SIGALRM, SIGHUP, SIGINT, SIGPIPE, SIGQUIT, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU}) signal(s, SIG_IGN);
      const pid_t prompt = fork();
      if (prompt == 0) {
        setpgid(0, 0);
        tcsetpgrp(0, getpid());
        for (int s : {SIGALRM, SIGHUP, SIGINT, SIGPIPE, SIGQUIT, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU}) signal(s, SIG_DFL);
        const std::string tool = beside("vorla-host");
        std::vector<char*> argv = {const_cast<char*>(tool.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(tool.c_str(), argv.data());
        _exit(127);
      }
      setpgid(prompt, prompt);
      if (write(ends[1], &prompt, sizeof prompt) != ssize_t(sizeof prompt)) _exit(127);
      int status = 0;
      for (;;) {
        if (waitpid(prompt, &status, WUNTRACED) < 0) {
          if (errno == EINTR) continue;
          _exit(127);
        }
        if (!WIFSTOPPED(status)) break;
        tcsetpgrp(0, getpgrp());
        printf("[stopped]\n");
        fflush(stdout);
        char order = 0;
        if (read(orders[0], &order, 1) != 1) _exit(127);
        if (order == 'f') tcsetpgrp(0, prompt);
        if (order == 'k') kill(-prompt, SIGTERM);
        kill(-prompt, SIGCONT);
      }
      tcsetpgrp(0, getpgrp());
      char rest[256] = "";
      if (fgets(rest, sizeof rest, stdin) != nullptr) rest[strcspn(rest, "\n")] = '\0';
      printf("status:%d left:[%s]\n", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), rest);
      fflush(stdout);
      _exit(0);
    }
    close(ends[1]);
    close(orders[0]);
    told = orders[1];
    const bool known = read(ends[0], &job, sizeof job) == ssize_t(sizeof job);
    close(ends[0]);
    return known;
  }
  void tell(char order) { ASSERT_EQ(write(told, &order, 1), 1); }
  // read takes what the terminal shows until it holds text (or 10 s pass).
  bool read_until(const std::string& text) {
    char piece[4096];
    for (int i = 0; i < 200 && screen.find(text) == std::string::npos; i++) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 50) > 0) {
        ssize_t n = read(master, piece, sizeof piece);
        if (n <= 0) break;
        screen.append(piece, size_t(n));
      }
    }
    return screen.find(text) != std::string::npos;
  }
  void type(const std::string& keys) { ASSERT_EQ(write(master, keys.data(), keys.size()), ssize_t(keys.size())); }
  bool echoes() {
    termios t{};
    return tcgetattr(master, &t) == 0 && (t.c_lflag & ECHO) != 0;
  }
  ~prompt_terminal() {
    if (told >= 0) close(told);
    if (job > 0) kill(job, SIGKILL);
    if (shell > 0) {
      kill(shell, SIGKILL);
      waitpid(shell, nullptr, 0);
    }
    if (master >= 0) close(master);
  }
};

#endif

#endif
