// vorla-host on Windows: the editor, behind system/editor.h.
#include <windows.h>

#include <string>
#include <vector>

#include "loader.h"
#include "system/editor.h"
#include "system/stop.h"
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

namespace {

// quoted_argument is a as one argument of a command line, as the C runtime
// and CommandLineToArgvW read it back: in quotes, each quote and the
// backslashes before it escaped.
std::string quoted_argument(const std::string& a) {
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : a) {
    if (c == '\\') {
      backslashes++;
      continue;
    }
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    out += c;
    backslashes = 0;
  }
  out.append(2 * backslashes, '\\');
  return out + "\"";
}

}  // namespace

// run_editor runs the editor on path and gives its exit status.
failure run_editor(const std::string& editor, const std::vector<std::string>& arguments, const std::string& path,
                   editor_end* end) {
  std::string command = editor;
  for (const std::string& a : arguments) command += " " + quoted_argument(a);
  std::wstring line = wide(command + " \"" + path + "\"");
  STARTUPINFOW start{};
  start.cb = sizeof start;
  PROCESS_INFORMATION process{};
  // The editor and all it starts in one job, waited for whole and ended
  // whole, also with vorla-host (the job goes with its last handle).
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job != nullptr) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // A program that asks to leave the job (CREATE_BREAKAWAY_FROM_JOB) is
    // let go: it says it is no part of the edit.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }
  const ULONGLONG started = GetTickCount64();
  if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &start,
                      &process)) {
    if (job != nullptr) CloseHandle(job);
    const DWORD code = GetLastError();
    const char* plain = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? "not found"
                        : code == ERROR_ACCESS_DENIED                                 ? "access denied"
                                                                                      : nullptr;
    if (plain != nullptr) return fail(failure_file, "cannot start the editor '" + editor + "': " + plain);
    return fail(failure_file, "cannot start the editor '" + editor + "'", windows_error(code));
  }
  // Where the system refuses the job (an older one, a job of its own that
  // allows none inside), the editor alone is waited for.
  if (job != nullptr && !AssignProcessToJobObject(job, process.hProcess)) {
    CloseHandle(job);
    job = nullptr;
  }
  ResumeThread(process.hThread);
  while (WaitForSingleObject(process.hProcess, 200) == WAIT_TIMEOUT) {
    if (stop_signal() != 0 && !(job != nullptr && TerminateJobObject(job, 1))) TerminateProcess(process.hProcess, 1);
  }
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  *end = editor_end{};
  // What it started and left running (a launcher's editor) is the edit:
  // waited for, as the editor itself is.
  auto running = [job] {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION counts{};
    return QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &counts, sizeof counts, nullptr) &&
           counts.ActiveProcesses > 0;
  };
  if (job != nullptr && stop_signal() == 0 && running()) {
    end->left_running = true;
    while (running()) {
      if (stop_signal() != 0) TerminateJobObject(job, 1);
      Sleep(100);
    }
  }
  if (job != nullptr) CloseHandle(job);
  end->milliseconds = GetTickCount64() - started;
  // An NTSTATUS of an error (its two top bits set) is the exception that
  // ended the program, not a status it chose.
  if ((code & 0xC0000000u) == 0xC0000000u) {
    end->exception = code;
  } else {
    end->status = int(code);
  }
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

