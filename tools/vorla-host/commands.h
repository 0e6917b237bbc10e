// The commands of vorla-host. Each returns the exit status: 0 done, 1 a
// check failed or the module failed a call, 2 it could not run (wrong
// arguments, a module that does not load or bind, unreadable input or
// unwritable output).
#ifndef VORLA_HOST_COMMANDS_H
#define VORLA_HOST_COMMANDS_H

#include <string>
#include <vector>

#include "lines.h"

enum : int { exit_done = 0, exit_failed = 1, exit_error = 2 };

struct host_options {
  std::string module_path;  // empty: the module beside vorla-host
  bool hex;                 // decode: the block's bytes, not its text
  bool any_bytes;           // verify: texts need not be UTF-8
};

// complain writes one line "vorla-host: message" to standard error.
void complain(const std::string& message);

int run_info(const host_options& options, output* out);
int run_encode(const host_options& options, const std::vector<std::string>& texts, output* out);
int run_decode(const host_options& options, const std::vector<std::string>& tokens, output* out);
int run_verify(const host_options& options, const std::vector<std::string>& tokens, output* out);
int run_call(const host_options& options, const std::vector<std::string>& operands, output* out);

#endif
