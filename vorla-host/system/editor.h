// The editor's job, as each system has it: system/editor_posix.cpp and
// system/editor_windows.cpp.
#ifndef VORLA_HOST_SYSTEM_EDITOR_H
#define VORLA_HOST_SYSTEM_EDITOR_H

#include <stdint.h>

#include <string>
#include <vector>

#include "failure.h"

// editor_program is the name of the program that the editor command starts,
// as the system finds it (on PATH, links resolved: "vi" is often
// "vim.basic"), in lower case, without ".exe"; what editor_arguments knows
// editors by.
std::string editor_program(const std::string& editor);

// editor_end is how the editor ended: its exit status, or the signal that
// killed it (POSIX; signal is 0 where it exited), or the exception that
// ended it (Windows: an NTSTATUS of an error, such as 0xC0000005; 0 where
// it exited).
struct editor_end {
  int status = 0;
  int signal = 0;
  uint32_t exception = 0;
  // Programs the editor started still ran when it returned (POSIX: they
  // are ended then, as a stop ends the job; Windows: they are waited for,
  // the editor's whole job object).
  bool left_running = false;
  bool left_ended = false;    // they were ended, not waited for
  uint64_t milliseconds = 0;  // from its start to its end
};

// exception_meaning is what a Windows exception code means, in words to
// follow it ("an access violation"); null for one without.
const char* exception_meaning(uint32_t code);

// environment_value is the environment variable name as UTF-8 (Windows:
// read as UTF-16, not through a code page); false where it is not set.
bool environment_value(const char* name, std::string* value);

// run_editor runs editor with arguments, each passed as one, then path, and
// says how it ended in *end; a stop signal ends the editor too, and all it
// started with it.
failure run_editor(const std::string& editor, const std::vector<std::string>& arguments, const std::string& path,
                   editor_end* end);

// signal_name is a signal's name ("SIGSEGV"), or "signal N" for one without.
std::string signal_name(int signal);

// default_editor is the editor when neither VISUAL nor EDITOR names one.
std::string default_editor();

#endif
