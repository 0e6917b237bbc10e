// vorla-host: the VORLA module as a host sees it, on the command line. It
// loads a module at run time, binds it through MAGIC_BIND and calls what the
// record lists; none of the module's code is built in.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "commands.h"
#include "lines.h"

#if !defined(VORLA_VERSION)
#error "VORLA_VERSION must be the project version"
#endif

namespace {

#if defined(_WIN32)
// A macro and not a constant, because main_help joins it to the string literals around it.
#define MODULE_FILE "Vorla.dll"
#else
#define MODULE_FILE "Vorla.so"
#endif

// Written by hand beside the code it describes: the options are parsed in run and the commands
// stand in the commands table, so a change to either needs one here. The tests compare the first
// line of each help text word for word.
const char main_help[] =
    "usage: vorla-host [--module PATH] COMMAND [ARGUMENT...]\n"
    "       vorla-host --help | --version | help COMMAND\n"
    "\n"
    "Loads a VORLA module at run time, binds it through MAGIC_BIND as a host\n"
    "does, and calls the functions its record lists. None of the module's code\n"
    "is built into vorla-host: what it shows is what the module does.\n"
    "\n"
    "commands:\n"
    "  info              the module's name and the functions it binds\n"
    "  encode TEXT...    the token of each text\n"
    "  decode TOKEN...   the text of each token\n"
    "  verify TOKEN...   whether each token is exactly one the module makes\n"
    "  call NAME ARG...  call a bound function by name\n"
    "\n"
    "options:\n"
    "  -m, --module PATH  the module to bind (default: " MODULE_FILE " beside vorla-host)\n"
    "  -h, --help         this help; after a command, that command's\n"
    "  -V, --version      the version of vorla-host\n"
    "\n"
    "exit status: 0 done; 1 a check failed (info, verify) or the module failed a\n"
    "call; 2 wrong arguments, unreadable input, or a module that does not load or\n"
    "bind.\n";

const char info_help[] =
    "usage: vorla-host [--module PATH] info\n"
    "\n"
    "Prints the module's path and name and, for each function its record lists,\n"
    "the name, argument count and type string, and whether the table's pointer\n"
    "is the function the module exports under that name.\n"
    "\n"
    "Exit status 1, each fault on standard error, when the record is not what a\n"
    "host expects: unreadable, a function count out of reason, names or type\n"
    "strings unreadable, or anything but \"VORLA\" with encode (1 argument),\n"
    "decode (1) and test (2), type \"AA\", each the export of its name.\n";

const char encode_help[] =
    "usage: vorla-host [--module PATH] encode [TEXT...]\n"
    "\n"
    "Prints the token that the module's encode makes of each TEXT, one per line.\n"
    "Only the first 32 bytes of a text take part.\n"
    "\n"
    "With '-', or with no TEXT when standard input is not a terminal, each line\n"
    "of standard input is a text; its ending (LF or CRLF) is not part of it.\n"
    "A TEXT that begins with '-' goes after '--'.\n";

const char decode_help[] =
    "usage: vorla-host [--module PATH] decode [--hex] [TOKEN...]\n"
    "\n"
    "Prints the text that the module's decode returns for each TOKEN, one per\n"
    "line: the bytes of the block before its first zero byte, at most 32, with\n"
    "control bytes shown as \\xNN. The module decodes anything: a damaged token,\n"
    "or one made with another key, gives unrelated bytes ('verify' tells).\n"
    "\n"
    "  --hex  print the 32 decrypted bytes of the block in hexadecimal\n"
    "\n"
    "With '-', or with no TOKEN when standard input is not a terminal, each line\n"
    "of standard input is a token; its ending (LF or CRLF) is not part of it.\n";

// The 50 characters are 5 of "[sx01", 43 digits, "=" and "]". 43 digits of 6 bits carry 258 bits,
// 2 more than 32 bytes need; those are the unused bits that must be zero.
const char verify_help[] =
    "usage: vorla-host [--module PATH] verify [--bytes] [TOKEN...]\n"
    "\n"
    "Checks each TOKEN more strictly than the module does and prints one line\n"
    "for it: \"valid\", or \"invalid: \" and why. A valid token has 50 characters,\n"
    "\"[sx01\", 43 Base64 digits (RFC 4648, the unused bits of the last zero),\n"
    "\"=\" and \"]\"; it decodes to a text followed only by zero bytes; and\n"
    "encoding that text makes it again. A text is UTF-8 with no control\n"
    "character but tab; one of 32 bytes may end in a sequence cut short, as\n"
    "encode keeps only the first 32 bytes.\n"
    "\n"
    "A damaged token, or one made with another key, decodes to unrelated bytes,\n"
    "of which about 1 in 50 billion pass.\n"
    "\n"
    "  --bytes  texts need not be UTF-8 (for a host with another encoding): any\n"
    "           bytes but control bytes; then about 1 in 70 unrelated blocks pass\n"
    "\n"
    "Standard input as for decode. Exit status 0 only if every token is valid.\n";

// In the first example test, a function of two arguments, is given one, so the supplied buffer
// becomes its second.
const char call_help[] =
    "usage: vorla-host [--module PATH] call NAME [ARG...]\n"
    "\n"
    "Calls the function that the record lists as NAME, through the table, with\n"
    "each ARG as a zero-terminated string, and prints the string it returns.\n"
    "A function of two or more arguments given one fewer gets a zero-filled\n"
    "destination buffer of at least 64 KiB as its last, as 'test' needs. A\n"
    "result that is neither an argument nor that buffer is a new block, which\n"
    "vorla-host releases with free.\n"
    "\n"
    "examples:\n"
    "  vorla-host call test 'some text'\n"
    "  vorla-host call encode hello\n";

struct command {
  const char* name;
  const char* help;
};

// help carries main_help, so "help", "help help" and "help --help" print the same text.
const command commands[] = {{"info", info_help},     {"encode", encode_help},
                            {"decode", decode_help}, {"verify", verify_help},
                            {"call", call_help},     {"help", main_help}};

// Names match exactly, case included. The result points into the table, so run can compare two
// results to see whether they are the same command; null means there is no such name.
const command* find_command(const std::string& name) {
  for (const command& c : commands) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

// Help and version text go straight to stdout, past the output that the commands fill, so they are
// flushed here.
void print(const char* text) {
  fputs(text, stdout);
  fflush(stdout);
}

// Returns exit_error so that run can report and leave in one statement. With "info" the hint is
// "see 'vorla-host info --help'"; with null it points to the general help.
int usage_error(const std::string& message, const char* command_name) {
  std::string see = command_name ? std::string("vorla-host ") + command_name + " --help" : "vorla-host --help";
  complain(message + "; see '" + see + "'");
  return exit_error;
}

// Reads the arguments first and acts after the loop, so --module, --help and --version may stand
// before or after the command. Only a wrong option or a missing PATH ends the loop early. The
// first operand is the command, and the rest are handed to it.
int run(int argc, char** argv) {
  host_options options{};
  bool have_command = false;
  std::string command_name;
  std::vector<std::string> operands;
  bool help = false;
  bool version = false;
  bool operands_only = false;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    const char* in = have_command ? command_name.c_str() : nullptr;
    // A lone "-" and an empty string are operands, so "encode ''" asks for the token of the empty
    // text. After "--" everything is one, and "-- info" still takes info as the command.
    if (operands_only || a == "-" || a.empty() || a[0] != '-') {
      if (!have_command) {
        have_command = true;
        command_name = a;
      } else {
        operands.push_back(a);
      }
    } else if (a == "--") {
      operands_only = true;
    } else if (a == "-m" || a == "--module") {
      if (i + 1 == argc) return usage_error("option " + a + " needs a PATH", in);
      // The next argument is the PATH whatever it looks like, even with a leading dash.
      options.module_path = argv[++i];
      if (options.module_path.empty()) return usage_error("option " + a + " needs a PATH", in);
    } else if (a.compare(0, 9, "--module=") == 0) {
      // 9 is the length of "--module=", so "--module=a.so" gives "a.so".
      options.module_path = a.substr(9);
      if (options.module_path.empty()) return usage_error("option --module needs a PATH", in);
    } else if (a == "-h" || a == "--help") {
      help = true;
    } else if (a == "-V" || a == "--version") {
      version = true;
    } else if (a == "--hex" && command_name == "decode") {
      // Known only once the command has been read: in "--hex decode x" command_name is still empty
      // and the option is refused.
      options.hex = true;
    } else if (a == "--bytes" && command_name == "verify") {
      options.any_bytes = true;
    } else {
      return usage_error("unknown option '" + a + "'" + (in ? std::string(" for ") + in : ""), in);
    }
  }

  // Wins over --help and over a command, even an unknown one.
  if (version) {
    print("vorla-host " VORLA_VERSION "\n");
    return exit_done;
  }
  const command* c = have_command ? find_command(command_name) : nullptr;
  // The general help serves a call without a command and help itself; an unknown command stays an
  // error even with --help.
  if (help && (c == nullptr || c == find_command("help"))) {
    if (have_command && c == nullptr) {
      return usage_error("unknown command '" + command_name + "'", nullptr);
    }
    print(main_help);
    return exit_done;
  }
  if (!have_command) return usage_error("no command given", nullptr);
  if (c == nullptr) return usage_error("unknown command '" + command_name + "'", nullptr);
  if (help) {
    print(c->help);
    return exit_done;
  }

  output out{};
  int status;
  if (command_name == "help") {
    if (operands.size() > 1) return usage_error("help takes one COMMAND", nullptr);
    // Without an operand c is the entry of help, whose text is the general help.
    const command* about = operands.empty() ? c : find_command(operands[0]);
    if (about == nullptr) return usage_error("unknown command '" + operands[0] + "'", nullptr);
    print(about->help);
    return exit_done;
  } else if (command_name == "info") {
    if (!operands.empty()) return usage_error("info takes no arguments", "info");
    status = run_info(options, &out);
  } else if (command_name == "encode") {
    status = run_encode(options, operands, &out);
  } else if (command_name == "decode") {
    status = run_decode(options, operands, &out);
  } else if (command_name == "verify") {
    status = run_verify(options, operands, &out);
  } else {
    // Only call is left, as unknown names were turned away above. A command added to the table
    // needs its own branch, or it lands here.
    status = run_call(options, operands, &out);
  }
  // Lost output overrides the command's own status, so a script does not take cut-off results for
  // a finished run. Failures of earlier flushes count too, since out keeps them.
  if (!out_flush(&out)) {
    complain("cannot write to standard output");
    return exit_error;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // Comes before any reading or writing, since text mode on Windows turns LF into CRLF on output
  // and CRLF into LF on input.
  streams_binary();
  return run(argc, argv);
}
