// Reading a command's arguments. main reads what comes before the command's
// name; each command then reads the rest with read_options, naming its own
// options. --module, --help and --version are known to every command,
// before or after its name; after "--" every argument is an operand.
#ifndef VORLA_HOST_OPTIONS_H
#define VORLA_HOST_OPTIONS_H

#include <string>
#include <vector>

#include "failure.h"
#include "secrets.h"
#include "streams.h"

// command_args is the command line as main hands it to a command.
struct command_args {
  int argc;
  char** argv;
  int next;          // the first argument after the command's name
  const char* name;  // the command's name as given
  const char* help;  // the command's help, or null for a name no command has
  // What came before the name.
  std::string module_path;
  bool help_asked;
  bool version_asked;
  bool operands_only;  // "--" came first
};

// flag_option is an option that sets *flag; short_name may be null.
struct flag_option {
  const char* short_name;
  const char* long_name;
  bool* flag;
};

// value_option takes a PATH, as "--from PATH" or "--from=PATH".
struct value_option {
  const char* name;
  std::string* value;
};

// command_line is a command's arguments, read.
struct command_line {
  std::string module_path;  // empty: the module beside vorla-host
  std::vector<std::string> operands;
  size_t literal_from;  // operands from this one on came after "--": texts, '-' too
  bool answered;        // --help or --version was asked and its text written
  ~command_line() {
    for (std::string& s : operands) wipe_string(&s);  // texts, perhaps secrets
  }
};

// read_options reads the arguments after the command's name: its flags and
// values, --module, --help, --version and the operands. --version, else
// --help, writes its text to out and sets line->answered. An unknown option
// or a missing PATH is a usage error.
failure read_options(const command_args& args, const std::vector<flag_option>& flags,
                     const std::vector<value_option>& values, command_line* line, output* out);

// read_common_option takes argv[*i] when it is --module with its PATH (then
// *i moves past it), --help or --version, and sets *taken; a missing PATH is
// a usage error of the command named (null: before any).
failure read_common_option(int argc, char** argv, int* i, const char* command_name, std::string* module_path,
                           bool* help, bool* version, bool* taken);

// usage_error is message and where to read more: the help of the command
// named, or of vorla-host for none.
failure usage_error(const std::string& message, const char* command_name);

#endif
