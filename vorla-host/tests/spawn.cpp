#include "spawn.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>

#if defined(_WIN32)
#include <windows.h>
#else
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
// POSIX leaves this declaration to the program; passing it to posix_spawn gives the child the
// parent's environment, including variables a test has set.
extern char** environ;
#endif

#if defined(_WIN32)
// Paths and command lines are UTF-8 here, as the tool takes them.
std::wstring wide(const std::string& text) {
  // The first call only measures. The length is passed explicitly, so no terminator is counted and
  // w holds just the text; empty text gives 0 and skips the second call.
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring w(size_t(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), &w[0], n);
  return w;
}
#endif

namespace {

#if defined(_WIN32)

// quote makes one argument of a command line that the C runtime splits
// back into exactly arg: backslashes count only before a quote.
std::string quote(const std::string& arg) {
  // An empty argument must still be quoted, or it would vanish from the command line. Without
  // blanks or quotes the text passes unchanged, backslashes included, since no quote follows them.
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string q = "\"";
  for (size_t i = 0;; i++) {
    size_t backslashes = 0;
    while (i < arg.size() && arg[i] == '\\') {
      backslashes++;
      i++;
    }
    if (i == arg.size()) {
      q.append(backslashes * 2, '\\');
      break;
    }
    if (arg[i] == '"') {
      // Doubled for the backslashes themselves, plus one to escape the quote: one backslash before
      // a quote becomes three.
      q.append(backslashes * 2 + 1, '\\');
    } else {
      q.append(backslashes, '\\');
    }
    q.push_back(arg[i]);
  }
  q.push_back('"');
  return q;
}

HANDLE open_inheritable(const std::string& path, bool for_writing) {
  // The handle must be inheritable, or the child could not use it as a standard stream.
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  return CreateFileW(wide(path).c_str(), for_writing ? GENERIC_WRITE : GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     for_writing ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

#endif

#if !defined(_WIN32)
// emulator_command is the emulator and its arguments that programs of this
// build run under (VORLA_EMULATOR, its words between '|'), or nothing.
std::vector<std::string> emulator_command() {
  std::vector<std::string> words;
#if defined(VORLA_EMULATOR)
  std::string all = VORLA_EMULATOR;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('|', start);
    if (end == std::string::npos) end = all.size();
    // Empty words are dropped: "a||b" gives a and b.
    if (end > start) words.push_back(all.substr(start, end - start));
    start = end + 1;
  }
#endif
  return words;
}
#endif

}  // namespace

FILE* open_file(const std::string& path, const char* mode) {
#if defined(_WIN32)
  return _wfopen(wide(path).c_str(), wide(mode).c_str());
#else
  return fopen(path.c_str(), mode);
#endif
}

bool remove_file(const std::string& path) {
#if defined(_WIN32)
  return _wremove(wide(path).c_str()) == 0;
#else
  return remove(path.c_str()) == 0;
#endif
}

bool make_folder(const std::string& path) {
#if defined(_WIN32)
  return CreateDirectoryW(wide(path).c_str(), nullptr) != 0;
#else
  return mkdir(path.c_str(), 0700) == 0;
#endif
}

bool remove_folder(const std::string& path) {
#if defined(_WIN32)
  return RemoveDirectoryW(wide(path).c_str()) != 0;
#else
  return rmdir(path.c_str()) == 0;
#endif
}

std::string read_file(const std::string& path) {
  std::string bytes;
  FILE* f = open_file(path, "rb");
  // A file that cannot be opened and an empty one look the same to the caller.
  if (f == nullptr) return bytes;
  char piece[65536];
  size_t n;
  while ((n = fread(piece, 1, sizeof piece, f)) > 0) bytes.append(piece, n);
  fclose(f);
  return bytes;
}

// collect_output reads back what a finished program wrote and removes the
// files that run_program made for it, not those the caller named.
static void collect_output(run_result* r, const spawn_options& how, const std::string& in_path,
                           const std::string& out_path, const std::string& err_path) {
  // With an output_path named by the caller, out stays empty.
  if (how.output_path.empty()) r->out = read_file(out_path);
  r->err = read_file(err_path);
  if (how.input_path.empty()) remove_file(in_path);
  if (how.output_path.empty()) remove_file(out_path);
  remove_file(err_path);
}

bool write_file(const std::string& path, const std::string& bytes) {
  FILE* f = open_file(path, "wb");
  if (f == nullptr) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first so that the file is closed even after a short write; it also reports bytes
  // that fail only when the buffer is flushed.
  return fclose(f) == 0 && ok;
}

#if defined(_WIN32)

std::string program_directory() {
  char self[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
  // A return equal to the buffer size means the path was cut off; it then counts as empty, and
  // find_last_of's npos plus 1 wraps to 0, giving an empty directory.
  std::string path(self, n < sizeof self ? n : 0);
  return path.substr(0, path.find_last_of("\\/") + 1);
}

std::string memory_path(const std::string& name) { return temporary_path(name); }

std::string temporary_path(const std::string& name) {
  static unsigned serial = 0;
  // Under Wine process numbers start again from the same small ones in
  // every run, and a stopped run's folders stay in the prefix: the time the
  // run began makes its names its own.
  static const std::string run = std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64());
  char dir[MAX_PATH];
  DWORD n = GetTempPathA(sizeof dir, dir);
  std::string base(dir, n < sizeof dir ? n : 0);
  return base + "vorla-host-test-" + run + "-" + std::to_string(++serial) + "-" + name;
}

run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& input, const spawn_options& how) {
  run_result r{false, -1, "", ""};
  const std::string in_path = how.input_path.empty() ? temporary_path("in") : how.input_path;
  const std::string out_path = how.output_path.empty() ? temporary_path("out") : how.output_path;
  const std::string err_path = temporary_path("err");
  if (how.input_path.empty() && !write_file(in_path, input)) return r;
  HANDLE in = open_inheritable(in_path, false);
  HANDLE out = open_inheritable(out_path, true);
  if (how.output_reader_gone) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE reader = INVALID_HANDLE_VALUE;
    CloseHandle(out);
    if (!CreatePipe(&reader, &out, &inherit, 0)) out = INVALID_HANDLE_VALUE;
    // The read end is closed before the child starts, so the child inherits no copy of it and its
    // writes meet a broken pipe.
    if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
  }
  HANDLE err = open_inheritable(err_path, true);
  std::string line = quote(program);
  for (const std::string& a : args) line += " " + quote(a);
  // CreateProcessW may write into its command line, so it gets a modifiable buffer.
  std::wstring wide_line = wide(line);
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = in;
  start.hStdOutput = out;
  start.hStdError = err;
  PROCESS_INFORMATION process{};
  const bool handles = in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE;
  const std::wstring wide_program = wide(program), wide_directory = wide(how.directory);
  // Wine now and then fails to start a process with an internal error; the
  // program never ran, so it is started again.
  bool started = false;
  for (int attempt = 0; handles && !started && attempt < 3; attempt++) {
    started = CreateProcessW(wide_program.c_str(), &wide_line[0], nullptr, nullptr, TRUE, 0, nullptr,
                             how.directory.empty() ? nullptr : wide_directory.c_str(), &start, &process);
    // Any other error is final; the internal one is tried three times at most.
    if (!started && GetLastError() != ERROR_INTERNAL_ERROR) break;
  }
  if (started) {
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    // A crash ends a Windows process with an exception code such as 0xC0000005.
    r.exited = code < 256;
    // An exception code turns negative here: 0xC0000005 is stored as -1073741819, with exited
    // false.
    r.status = static_cast<int>(code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  } else {
    // Taken before the clean-up below, whose calls may set an error of their own.
    r.status = static_cast<int>(GetLastError());
  }
  // These handles do not share deletion, so they must be closed before collect_output can remove
  // the files.
  for (HANDLE h : {in, out, err}) {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  collect_output(&r, how, in_path, out_path, err_path);
  return r;
}

#else

std::string program_directory() {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  // readlink adds no terminator, so the length comes from n; a failure gives an empty path.
  std::string path(self, n > 0 ? size_t(n) : 0);
  return path.substr(0, path.find_last_of('/') + 1);
}

namespace {
unsigned serial = 0;

// feed_in_pieces writes input to fd piece bytes at a time, each once the
// pipe is empty again, until the child is gone or stops reading.
void feed_in_pieces(int fd, pid_t child, const std::string& input, size_t piece) {
  // A child that ends before it has read all is no fault of the test's.
  struct sigaction ignore = {}, before = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &before);
  for (size_t at = 0; at < input.size();) {
    const size_t n = std::min(piece, input.size() - at);
    const ssize_t wrote = write(fd, input.data() + at, n);
    if (wrote <= 0) break;
    at += size_t(wrote);
    // Looked at, not reaped: the caller waits for the child's status.
    auto running = [child] {
      siginfo_t info = {};
      return waitid(P_PID, id_t(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
    };
    int pending = 1;
    while (ioctl(fd, FIONREAD, &pending) == 0 && pending > 0 && running()) usleep(20);
    if (pending > 0) break;
  }
  sigaction(SIGPIPE, &before, nullptr);
}
}

std::string temporary_path(const std::string& name) {
  const char* dir = getenv("TMPDIR");
  std::string base = dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
  return base + "/vorla-host-test-" + std::to_string(getpid()) + "-" + std::to_string(++serial) +
         "-" + name;
}

std::string memory_path(const std::string& name) {
  return "/dev/shm/vorla-host-test-" + std::to_string(getpid()) + "-" + std::to_string(++serial) + "-" + name;
}

run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& input, const spawn_options& how) {
  run_result r{false, -1, "", ""};
  const std::string in_path = how.input_path.empty() ? temporary_path("in") : how.input_path;
  const std::string out_path = how.output_path.empty() ? temporary_path("out") : how.output_path;
  const std::string err_path = temporary_path("err");
  if (how.input_path.empty() && !write_file(in_path, input)) return r;
  // A program built for another machine starts through its emulator.
  std::vector<std::string> strings = emulator_command();
  strings.push_back(program);
  strings.insert(strings.end(), args.begin(), args.end());
  // The working folder changes in the child only: the parent's relative
  // paths stay as they are.
  std::vector<std::string> shell;
  if (!how.directory.empty()) {
    shell = {"/bin/sh", "-c", "cd \"$1\" && shift && exec \"$@\"", "sh", how.directory};
    strings.insert(strings.begin(), shell.begin(), shell.end());
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int feed[2] = {-1, -1};
  if (how.input_piece > 0 && pipe(feed) == 0) {
    posix_spawn_file_actions_adddup2(&actions, feed[0], 0);
    posix_spawn_file_actions_addclose(&actions, feed[0]);
    posix_spawn_file_actions_addclose(&actions, feed[1]);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv;
  for (std::string& s : strings) argv.push_back(&s[0]);
  argv.push_back(nullptr);
  pid_t child;
  int failed = posix_spawn(&child, strings[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (feed[0] >= 0) {
    close(feed[0]);
    if (failed == 0) feed_in_pieces(feed[1], child, input, how.input_piece);
    close(feed[1]);
  }
  if (failed != 0) {
    r.status = failed;
  } else {
    int ended = 0;
    while (waitpid(child, &ended, 0) < 0 && errno == EINTR) {
    }
    r.exited = WIFEXITED(ended);
    r.status = r.exited ? WEXITSTATUS(ended) : WTERMSIG(ended);
  }
  collect_output(&r, how, in_path, out_path, err_path);
  return r;
}

#endif
