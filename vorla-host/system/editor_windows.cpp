// vorla-host on Windows: the editor, behind system/editor.h.
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <windows.h>
#include <aclapi.h>

#include <string>
#include <vector>

#include "files.h"
#include "loader.h"
#include "system/editor.h"
#include "system/windows_support.h"

// Runs an editor as a child process and tells how it ended. run_editor joins one command line,
// starts it, waits in short steps so that a stop noted by the console handler can end the editor,
// and sorts the exit code into a status or an exception. exception_meaning gives words for such a
// code, and editor_program reduces an editor command to its bare program name in lower case.
std::string editor_program(const std::string& editor) {
  std::string program = editor.substr(0, editor.find_first_of(" \t"));
  // A quoted program may hold spaces, so the cut at the first blank is redone between the quotes:
  // "C:\My Apps\Vim.EXE" -f gives C:\My Apps\Vim.EXE, and in the end vim.
  if (!program.empty() && program[0] == '"') program = editor.substr(1, editor.find('"', 1) - 1);
  std::string name = program.substr(program.find_last_of("\\/") == std::string::npos ? 0 : program.find_last_of("\\/") + 1);
  for (char& c : name) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  // Runs after the lowering, so .EXE goes too; a name that is just .exe stays whole.
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0) name.resize(name.size() - 4);
  return name;
}

// run_editor runs the editor on path and gives its exit status.
failure run_editor(const std::string& editor, const std::vector<std::string>& arguments, const std::string& path,
                   editor_end* end) {
  std::string command = editor;
  for (const std::string& a : arguments) command += " \"" + a + "\"";  // none holds a '"'
  // Kept in a string of its own because CreateProcessW may write into the command line it is
  // given.
  std::wstring line = wide(command + " \"" + path + "\"");
  STARTUPINFOW start{};
  start.cb = sizeof start;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &process)) {
    const DWORD code = GetLastError();
    const char* plain = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? "not found"
                        : code == ERROR_ACCESS_DENIED                                 ? "access denied"
                                                                                      : nullptr;
    if (plain != nullptr) return fail(failure_file, "cannot start the editor '" + editor + "': " + plain);
    return fail(failure_file, "cannot start the editor '" + editor + "'", windows_error(code));
  }
  // A stop is seen within about 200 ms; the loop then goes on until the process has really ended,
  // with exit code 1.
  while (WaitForSingleObject(process.hProcess, 200) == WAIT_TIMEOUT) {
    if (stop_signal() != 0) TerminateProcess(process.hProcess, 1);
  }
  // Starts at 1, so that an exit code that cannot be read does not pass for success.
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  *end = editor_end{};
  // An NTSTATUS of an error (its two top bits set) is the exception that
  // ended the program, not a status it chose.
  if ((code & 0xC0000000u) == 0xC0000000u) {
    end->exception = code;
  } else {
    // 0x80000003 has only one of the two bits set, so it lands here, as a negative status.
    end->status = int(code);
  }
  // Success means the editor ran, whatever its status; the caller reads *end for that.
  return succeeded();
}

// Gives nullptr for a code outside the table, so the caller must check before printing.
const char* exception_meaning(uint32_t code) {
  static const struct {
    uint32_t code;
    const char* meaning;
  } known[] = {
      {0xC0000005, "an access violation"},
      {0xC000001D, "an illegal instruction"},
      {0xC0000017, "out of memory"},
      {0xC000008C, "an array index out of bounds"},
      {0xC0000094, "an integer division by zero"},
      {0xC0000095, "an integer overflow"},
      {0xC00000FD, "a stack overflow"},
      {0xC0000135, "a DLL it needs was not found"},
      {0xC0000139, "a function it needs is missing from a DLL"},
      {0xC0000142, "a DLL it needs failed to start"},
      {0xC000013A, "ended by Ctrl+C"},
      {0xC0000374, "a corrupted heap"},
      {0xC0000409, "a stack buffer overrun, or a fast fail"},
  };
  for (const auto& k : known) {
    if (k.code == code) return k.meaning;
  }
  return nullptr;
}

bool environment_value(const char* name, std::string* value) {
  std::wstring wide_name;
  if (!wide_from_utf8(name, &wide_name)) return false;
  // The wide lookup keeps characters that the ANSI code page cannot hold.
  const wchar_t* v = _wgetenv(wide_name.c_str());
  return v != nullptr && utf8_from_wide(v, value);
}

// No editor on Windows ends by a signal; edit asks only when one did.
std::string signal_name(int signal) { return "signal " + std::to_string(signal); }

// CreateProcessW adds .exe to a bare name and searches for it.
std::string default_editor() { return "notepad"; }


