// vorla-host edit: a file's texts in the user's editor, as view shows them,
// sealed back over the file as seal does. The copy in the clear is private
// and short-lived; the file itself is locked meanwhile and replaced only
// when the editor succeeded and the text changed.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "commands.h"
#include "files.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>

#include "loader.h"
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

// A read_fn over bytes in memory.
struct bytes_source {
  const std::string* bytes;
  size_t at;
};

long read_bytes(void* source, char* to, size_t n) {
  bytes_source* s = static_cast<bytes_source*>(source);
  size_t k = s->bytes->size() - s->at < n ? s->bytes->size() - s->at : n;
  memcpy(to, s->bytes->data() + s->at, k);
  s->at += k;
  return long(k);
}

bool append_to(void* context, const char* bytes, size_t n) {
  static_cast<std::string*>(context)->append(bytes, n);
  return true;
}

std::string name_of(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folder_of(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool read_private(const std::string& path, std::string* bytes);

// The private copy: its folder and file.
struct private_copy {
  std::string folder;
  std::string file;
};

#if defined(_WIN32)

std::wstring wide(const std::string& s) {
  std::wstring w;
  wide_from_utf8(s, &w);
  return w;
}

bool make_private(const std::string& beside, private_copy* copy, std::string* why) {
  // No memory file system to be had: the copy goes beside the file.
  for (int attempt = 0; attempt < 100; attempt++) {
    copy->folder = folder_of(beside) + "\\.vorla-edit-" + std::to_string(GetCurrentProcessId()) + "-" +
                   std::to_string(attempt);
    if (CreateDirectoryW(wide(copy->folder).c_str(), nullptr)) return true;
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  *why = "cannot make a private folder for the copy beside " + beside;
  return false;
}

bool write_private(const std::string& path, const std::string& bytes, std::string* why) {
  int fd = _wopen(wide(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  bool ok = fd >= 0 && _write(fd, bytes.data(), unsigned(bytes.size())) == int(bytes.size());
  if (fd >= 0 && _close(fd) != 0) ok = false;
  if (!ok) *why = "cannot write the copy " + path + ": " + strerror(errno);
  return ok;
}

FILE* open_private(const std::string& path, const char* mode) {
  return _wfopen(wide(path).c_str(), wide(mode).c_str());
}

void remove_private(const private_copy& copy) {
  if (!copy.file.empty()) {
    std::string bytes;
    if (read_private(copy.file, &bytes)) {
      // Overwritten before it goes, so the text does not linger in its blocks.
      FILE* f = open_private(copy.file, "r+b");
      if (f != nullptr) {
        std::string zeros(bytes.size(), '\0');
        fwrite(zeros.data(), 1, zeros.size(), f);
        fflush(f);
        _commit(_fileno(f));
        fclose(f);
      }
    }
    _wremove(wide(copy.file).c_str());
  }
  if (!copy.folder.empty()) RemoveDirectoryW(wide(copy.folder).c_str());
}

// run_editor runs the editor on path and gives its exit status, or -1.
int run_editor(const std::string& editor, const std::string& path, std::string* why) {
  std::wstring line = wide(editor + " \"" + path + "\"");
  STARTUPINFOW start{};
  start.cb = sizeof start;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &process)) {
    *why = "cannot start the editor '" + editor + "'";
    return -1;
  }
  while (WaitForSingleObject(process.hProcess, 200) == WAIT_TIMEOUT) {
    if (stop_signal() != 0) TerminateProcess(process.hProcess, 1);
  }
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return int(code);
}

std::string default_editor() { return "notepad"; }

#else

// A folder in memory where there is one: the copy never reaches a disk.
std::string private_base(const std::string& beside) {
  struct stat st;
  for (const char* variable : {"XDG_RUNTIME_DIR"}) {
    const char* dir = getenv(variable);
    if (dir != nullptr && dir[0] == '/' && stat(dir, &st) == 0 && S_ISDIR(st.st_mode) && access(dir, W_OK) == 0) {
      return dir;
    }
  }
  if (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK) == 0) return "/dev/shm";
  return folder_of(beside);
}

bool make_private(const std::string& beside, private_copy* copy, std::string* why) {
  std::string folder = private_base(beside) + "/vorla-edit-XXXXXX";
  if (mkdtemp(&folder[0]) == nullptr) {  // mode 0700
    *why = "cannot make a private folder for the copy: " + std::string(strerror(errno));
    return false;
  }
  copy->folder = folder;
  return true;
}

bool write_private(const std::string& path, const std::string& bytes, std::string* why) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  bool ok = fd >= 0 && write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
  if (fd >= 0 && close(fd) != 0) ok = false;
  if (!ok) *why = "cannot write the copy " + path + ": " + strerror(errno);
  return ok;
}

FILE* open_private(const std::string& path, const char* mode) { return fopen(path.c_str(), mode); }

void remove_private(const private_copy& copy) {
  if (!copy.file.empty()) {
    // Overwritten before it goes, so the text does not linger in its blocks.
    int fd = open(copy.file.c_str(), O_WRONLY | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0) {
      std::string zeros(size_t(st.st_size), '\0');
      if (write(fd, zeros.data(), zeros.size()) == ssize_t(zeros.size())) fsync(fd);
    }
    if (fd >= 0) close(fd);
    unlink(copy.file.c_str());
  }
  if (!copy.folder.empty()) rmdir(copy.folder.c_str());
}

// run_editor runs the editor on path, through the shell as git runs it (so
// that "code -w" works), and gives its exit status, or -1.
int run_editor(const std::string& editor, const std::string& path, std::string* why) {
  const std::string command = editor + " \"$1\"";
  char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(command.c_str()),
                  const_cast<char*>("sh"), const_cast<char*>(path.c_str()), nullptr};
  pid_t child;
  if (posix_spawn(&child, "/bin/sh", nullptr, nullptr, argv, environ) != 0) {
    *why = "cannot start the editor '" + editor + "'";
    return -1;
  }
  int status = 0;
  for (;;) {
    if (waitpid(child, &status, 0) == child) break;
    if (errno != EINTR) return -1;
    // Stopped meanwhile: so is the editor, and the copy goes.
    if (stop_signal() != 0) kill(child, SIGTERM);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

std::string default_editor() { return "vi"; }

#endif

bool read_private(const std::string& path, std::string* bytes) {
  FILE* f = open_private(path, "rb");
  if (f == nullptr) return false;
  char piece[65536];
  size_t n;
  bytes->clear();
  while ((n = fread(piece, 1, sizeof piece, f)) > 0) bytes->append(piece, n);
  fclose(f);
  return true;
}

std::string chosen_editor() {
  for (const char* variable : {"VISUAL", "EDITOR"}) {
    const char* e = getenv(variable);
    if (e != nullptr && e[0] != '\0') return e;
  }
  return default_editor();
}

}  // namespace

int run_edit(const host_options& options, const std::vector<std::string>& files, output*) {
  if (files.size() != 1 || files[0] == "-") {
    complain("edit: takes one FILE; see 'vorla-host edit --help'");
    return exit_error;
  }
  const std::string& path = files[0];
  bound_module module;
  codec c;
  if (!bind_codec(options, &module, &c)) return exit_error;
  std::string why;
  source_file source;
  if (!open_source(path, true, &source, &why)) {
    complain("edit: " + path + ": " + why + "; the file is as it was");
    unbind_module(&module);
    return exit_error;
  }
  source.doing = "edited";
  catch_stop_signals();
  int status = exit_error;
  std::string viewed, edited, sealed;
  uint64_t left = 0, count = 0;
  private_copy copy;
  bool keep = false;
  if (!view_scan(options, c, read_source, &source, path, append_to, &viewed, &left, &why)) {
    complain("edit: " + path + ": " + why + "; the file is as it was");
  } else if (!make_private(path, &copy, &why)) {
    complain("edit: " + why + "; the file is as it was");
  } else if (copy.file = copy.folder + "/" + name_of(path), !write_private(copy.file, viewed, &why)) {
    complain("edit: " + why + "; the file is as it was");
  } else {
    const std::string editor = chosen_editor();
    int exit = run_editor(editor, copy.file, &why);
    if (stop_signal() != 0) {
      complain("edit: stopped; " + path + " is as it was");
    } else if (exit != 0) {
      complain("edit: " + (exit < 0 ? why : "the editor (" + editor + ") exited with status " + std::to_string(exit)) +
               "; " + path + " is as it was");
    } else if (!read_private(copy.file, &edited)) {
      complain("edit: cannot read the edited copy " + copy.file + "; " + path + " is as it was");
    } else if (edited == viewed) {
      complain("edit: no change; " + path + " is as it was");
      status = exit_done;
    } else {
      bytes_source from{&edited, 0};
      if (!seal_scan(options, c, read_bytes, &from, path + " (the edited copy)", append_to, &sealed, &count, &why)) {
        keep = options.keep_on_error;
        complain("edit: " + why + "; " + path + " is as it was" +
                 (keep ? "; the edited copy is kept as " + copy.file : ""));
      } else {
        replacement out{};
        out.fd = -1;
        if (begin_replacement(source, &out, &why) && write_replacement(&out, sealed.data(), sealed.size()) &&
            commit_replacement(&out, &source, &why)) {
          complain("edit: changed " + path);
          status = exit_done;
        } else {
          if (why.empty()) why = out.failure;
          abandon_replacement(&out);
          complain("edit: " + path + ": " + why + "; the file is as it was");
        }
      }
    }
  }
  if (!keep) remove_private(copy);
  close_source(&source);
  unbind_module(&module);
  if (stop_signal() != 0) return 128 + stop_signal();
  return status;
}
