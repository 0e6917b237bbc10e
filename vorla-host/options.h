// Reading a command's arguments. main reads what comes before the command's
// name; each command then reads the rest with read_options, by the table of
// its own options. --module, --help and --version are known to every command,
// before or after its name; after "--" every argument is an operand.
#ifndef VORLA_HOST_OPTIONS_H
#define VORLA_HOST_OPTIONS_H

#include <string>
#include <vector>

#include "failure.h"
#include "secrets.h"
#include "streams.h"

// option_row is one option: its names, whether it takes a value, and its
// lines in the help, so that what is read and what is told are one row.
struct option_row {
  const char* short_name;  // "-z", or null
  const char* long_name;   // "--zero-terminated"
  const char* value_name;  // "OLD" where it takes a value, as "--from OLD" or "--from=OLD"; null for a flag
  const char* help;        // lines apart by '\n', the second and later not indented
};

// option_table is a command's options, in the order its help lists them.
struct option_table {
  const option_row* rows;
  size_t count;
};

template <size_t N>
constexpr option_table table_of(const option_row (&rows)[N]) {
  return {rows, N};
}

// The options every command knows, before or after its name: --module,
// --help and --version.
extern const option_table common_options;

// option_list is options as a help lists them: each row's names in a column
// as wide as the widest, its help beside them.
std::string option_list(option_table options);

// command_args is the command line as main hands it to a command.
struct command_args {
  int argc;
  char** argv;
  int next;              // the first argument after the command's name
  const char* name;      // the command's name as given
  std::string help;      // the command's help, or empty for a name no command has
  option_table options;  // the command's own
  // What came before the name.
  std::string module_path;
  bool help_asked;
  bool version_asked;
  bool operands_only;  // "--" came first
};

// command_line is a command's arguments, read.
struct command_line {
  std::string module_path;  // empty: the module beside vorla-host
  std::vector<std::string> operands;
  size_t literal_from;  // operands from this one on came after "--": texts, '-' too
  bool answered;        // --help or --version was asked and its text written
  // By row of the command's options: whether it was given, and the value of
  // one that takes a value (empty where it was not given).
  std::vector<bool> given;
  std::vector<std::string> values;
  ~command_line() {
    for (std::string& s : operands) wipe_string(&s);  // texts, perhaps secrets
  }
};

// read_options reads the arguments after the command's name: its options
// (args.options), --module, --help, --version and the operands. --version,
// else --help, writes its text to out and sets line->answered. An unknown
// option or a missing PATH is a usage error.
failure read_options(const command_args& args, command_line* line, output* out);

// read_common_option takes argv[*i] when it is --module with its PATH (then
// *i moves past it), --help or --version, and sets *taken; a missing PATH is
// a usage error of the command named (null: before any).
failure read_common_option(int argc, char** argv, int* i, const char* command_name, std::string* module_path,
                           bool* help, bool* version, bool* taken);

// usage_error is message and where to read more: the help of the command
// named, or of vorla-host for none.
failure usage_error(const std::string& message, const char* command_name);

#endif
