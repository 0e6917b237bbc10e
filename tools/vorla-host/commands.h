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
  bool hex;                 // encode: texts in hex; decode: the block in hex
  bool escaped;             // encode: texts in the escaped form decode prints
  bool cut;                 // encode: a text past 32 bytes keeps its first 32
  bool zero_terminated;     // records end in a zero byte, texts raw
  bool any_bytes;           // verify, rekey: texts need not be UTF-8
  bool quiet;               // verify: the summary only
  bool json;                // info: one JSON object
  bool check_only;          // rekey: change nothing
  std::string from_path;    // rekey: the module whose tokens are read
  std::string to_path;      // rekey: the module whose tokens are written
  size_t literal_from;      // operands from this one on came after "--": texts, "-" too
};

// complain writes one line "vorla-host: message" to standard error.
void complain(const std::string& message);

// error_output_lost is true once a line to standard error could not be
// written: a run whose report is lost has not done its job.
bool error_output_lost();

int run_info(const host_options& options, output* out);
int run_encode(const host_options& options, const std::vector<std::string>& texts, output* out);
int run_decode(const host_options& options, const std::vector<std::string>& tokens, output* out);
int run_verify(const host_options& options, const std::vector<std::string>& tokens, output* out);
int run_call(const host_options& options, const std::vector<std::string>& operands, output* out);
int run_rekey(const host_options& options, const std::vector<std::string>& files, output* out);

#endif
