// The commands of vorla-host, one file each, and what they share. A command
// reads its own options (options.h), says what it does as it goes through
// the sink it is given (reports.h) and returns how it ended (failure.h).
#ifndef VORLA_HOST_COMMANDS_H
#define VORLA_HOST_COMMANDS_H

#include <string>
#include <vector>

#include "failure.h"
#include "messages.h"
#include "options.h"
#include "reports.h"
#include "streams.h"

// command is one command of vorla-host: its name, its options and help (in
// its own file), and what reads its arguments after the name and runs it,
// writing results to standard output. Its help is usage, the list of its
// options and notes, in that order.
struct command {
  const char* name;
  const char* synopsis;  // its arguments, as vorla-host's help lists it
  const char* summary;   // what it does, in a line of that list
  const char* usage;     // the help down to the option list: usage lines, what it does
  option_table options;  // its own, each row with its help
  const char* notes;     // the help after the option list, or ""
  exit_words exits;      // what its exit statuses mean, the help's last paragraph
  failure (*run)(const command_args& args, output* out, const report_sink& reports);
};

// command_help is the help of c, as 'help NAME' and 'NAME --help' write it.
inline std::string command_help(const command& c) {
  return std::string(c.usage) + option_list(c.options) + c.notes + exit_status_help(c.exits);
}

extern const command info_command;
extern const command encode_command;
extern const command decode_command;
extern const command verify_command;
extern const command call_command;
extern const command rekey_command;
extern const command view_command;
extern const command seal_command;
extern const command edit_command;

#endif
