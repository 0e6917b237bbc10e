// vorla-host: the VORLA module as a host sees it, on the command line. It
// loads a module at run time, binds it through MAGIC_BIND and calls what the
// record lists; none of the module's code is built in.
#include <stdio.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "commands.h"
#include "token_scan.h"
#include "failure.h"
#include "streams.h"
#include "options.h"
#include "reports.h"
#include "report_json.h"
#include "secrets.h"
#include "messages.h"
#include "system/streams.h"
#include "system/memory.h"
#include "entry.h"

#if !defined(VORLA_VERSION)
#error "VORLA_VERSION must be the project version"
#endif

namespace {

// The help of vorla-host around its lists of commands and options, which
// the command table and the common options give.
const char main_help_start[] =
    "usage: vorla-host [--module PATH] COMMAND [ARGUMENT...]\n"
    "       vorla-host --help | --version | help COMMAND\n"
    "\n"
    "Loads a VORLA module at run time, binds it through MAGIC_BIND as a host\n"
    "does, and calls the functions its record lists. None of the module's code\n"
    "is built into vorla-host: what it shows is what the module does.\n"
    "\n"
    "commands:\n";
const char main_help_end[] =
    "  --report json      before COMMAND: what rekey, view, seal and edit report\n"
    "                     on standard error as JSON lines, for a program to read\n"
    "\n"
    "Texts and tokens come as arguments or, with '-' or no argument when standard\n"
    "input is not a terminal, as lines of standard input (LF or CRLF endings,\n"
    "each line at most 1 MiB, no zero byte) or with -z as zero-terminated records.\n";

// What vorla-host's statuses mean, whatever the command.
const exit_words main_exits = {"done", "a check failed (info, verify) or the module failed a call",
                               "wrong arguments, unreadable input or unwritable output, or a module that does not "
                               "load or bind",
                               "(rekey, seal, edit)"};

const char* main_help();

// Standard error, written by write_error alone, through the sink the
// command line chose: words, or JSON lines after --report json.
void write_error(const std::string& text);
report_sink errors_sink();
bool json_mode = false;

failure run_help(const command_args& args, output* out, const report_sink& reports);
// Its help is vorla-host's, main_help.
const command help_command = {"help", "COMMAND", "this help, or a command's", "", {}, "", main_exits, run_help};

// Every command, in the order of the help's list (help itself not listed):
// adding one is its file, its declaration in commands.h and a row here.
const command* const commands[] = {&info_command, &encode_command, &decode_command, &verify_command, &call_command,
                                   &rekey_command, &view_command,   &seal_command,   &edit_command,   &help_command};

// main_help lists each command with its synopsis and summary: on its line
// where they fit in 16 columns, else the summary on the next.
const char* main_help() {
  static const std::string text = [] {
    std::string t = main_help_start;
    for (const command* c : commands) {
      if (c == &help_command) continue;
      std::string use = std::string(c->name) + (c->synopsis[0] != '\0' ? " " : "") + c->synopsis;
      t += "  " + use + (use.size() <= 16 ? std::string(18 - use.size(), ' ') : "\n" + std::string(20, ' '));
      t += std::string(c->summary) + "\n";
    }
    return t + "\noptions:\n" + option_list(common_options) + main_help_end + exit_status_help(main_exits);
  }();
  return text.c_str();
}

// help_of is c's help: vorla-host's own for help.
std::string help_of(const command& c) { return &c == &help_command ? main_help() : command_help(c); }

const command* find_command(const std::string& name) {
  for (const command* c : commands) {
    if (name == c->name) return c;
  }
  return nullptr;
}

// run_help writes the help of vorla-host, or of the COMMAND named.
failure run_help(const command_args& args, output* out, const report_sink&) {
  command_line line;
  failure f = read_options(args, &line, out);
  if (failed(f) || line.answered) return f;
  if (line.operands.size() > 1) return usage_error("takes one COMMAND", nullptr);
  const command* about = line.operands.empty() ? find_command("help") : find_command(line.operands[0]);
  if (about == nullptr) return usage_error("unknown command '" + line.operands[0] + "'", nullptr);
  const std::string help = help_of(*about);
  out_append(out, help.data(), help.size());
  return succeeded();
}

// out_of_memory is an allocation that failed. What the command held is
// given back by the time it is said, each copy of a text wiped and edit's
// copy removed on the way out.
failure out_of_memory() {
  return fail(failure_input, "out of memory: the system gave no more (a limit such as ulimit -v, or none left)");
}

// run reads what comes before the command's name, and hands the rest to the
// command.
failure run(int argc, char** argv, output* out, const report_sink& reports) {
  command_args args{};
  report_sink own = reports;
  args.argc = argc;
  args.argv = argv;
  int i = 1;
  for (; i < argc; i++) {
    const std::string a = argv[i];
    if (args.operands_only || a == "-" || a.empty() || a[0] != '-') break;
    if (a == "--") {
      args.operands_only = true;
      continue;
    }
    if (a == "--report" || a.compare(0, 9, "--report=") == 0) {
      const std::string format = a.size() > 9 ? a.substr(9) : i + 1 < argc ? argv[++i] : "";
      if (format == "json") {
        json_mode = true;
        own = errors_sink();
      } else if (format != "text") {
        return usage_error("--report takes json or text, not '" + format + "'", nullptr);
      }
      continue;
    }
    bool taken;
    failure f = read_common_option(argc, argv, &i, nullptr, &args.module_path, &args.help_asked, &args.version_asked,
                                   &taken);
    if (failed(f)) return f;
    if (!taken) return usage_error("unknown option '" + a + "'", nullptr);
  }
  if (i == argc) {
    const char* text = args.version_asked ? "vorla-host " VORLA_VERSION "\n" : args.help_asked ? main_help() : nullptr;
    if (text == nullptr) return usage_error("no command given", nullptr);
    out_append(out, text, strlen(text));
    return succeeded();
  }
  args.name = argv[i];
  args.next = i + 1;
  const command* c = find_command(args.name);
  if (c == nullptr) {
    // Its arguments are read all the same: a fault in them, or --version,
    // comes first.
    command_line line;
    failure f = read_options(args, &line, out);
    if (failed(f) || line.answered) return f;
    return usage_error("unknown command '" + std::string(args.name) + "'", nullptr);
  }
  args.help = help_of(*c);
  args.options = c->options;
  own.command = c->name;  // what the command reports is said as its own
  // A command's failure is said as its own, named here alone.
  try {
    return in_command(c->name, c->run(args, out, own));
  } catch (const std::bad_alloc&) {
    return in_command(c->name, out_of_memory());
  }
}

// Standard error, written here alone.
bool error_lost = false;
bool progress_shown = false;

void write_error(const std::string& text) {
  system_cause lost;
  if (!write_stream(2, text.data(), text.size(), &lost)) error_lost = true;
}

void clear_line() {
  if (!progress_shown) return;
  progress_shown = false;
  write_error("\r\x1b[K");
}

// harmless is text with every control byte (C0, DEL and the C1 controls
// of UTF-8) as "\xNN": a file's name, a module's path or a text in a
// message can then neither start a line of its own nor drive the terminal.
std::string harmless(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  char hex[5];
  for (size_t i = 0; i < text.size(); i++) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const bool c1 = c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9f;
    if (c < 0x20 || c == 0x7f || c1) {
      snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
      if (c1) {
        snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(text[++i]));
        out += hex;
      }
    } else {
      out += text[i];
    }
  }
  return out;
}


void say(const std::string& line) {
  clear_line();
  write_error("vorla-host: " + harmless(line) + "\n");
}

// The sink every command reports through.
void note_line(void*, const std::string& line) { say(line); }

void note_at(void*, const std::string& name, const token_place& at, const char*, const std::string& why) {
  clear_line();
  write_error(harmless(place_text(name, at.line, at.column)) + ": " + harmless(why) + "\n");
}

void note_failure(void*, const failure& f) { say(failure_text(f)); }

void note_progress(void*, const std::string& line) {
  if (line.empty()) {
    clear_line();
    return;
  }
  progress_shown = true;
  write_error("\rvorla-host: " + harmless(line) + "\x1b[K");
}

void note_tally(void*, const std::string&, const file_tally&) {}

const report_sink standard_error{nullptr, note_line, note_at, note_failure, note_progress, note_tally};

report_sink errors_sink() { return json_mode ? json_sink(write_error) : standard_error; }

}  // namespace

// host_exit ends vorla-host on f: results written, the failure said, the
// status chosen. A result or report no one could read is a failure too; only
// here is a lost output named.
int host_exit(const failure& f, output* out) {
  int status = exit_status(f);
  const bool written = out == nullptr || out_flush(out);
  const report_sink errors = errors_sink();
  if (failed(f) && !f.said) report_failure(errors, f);
  if (!written) {
    const failure lost = out_fault(*out);
    report_failure(errors, lost);
    status = exit_status(lost);
  }
  clear_line();
  status = error_lost && status < 2 ? 2 : status;
  if (json_mode) write_error(json_end(status));
  return status;
}

// host_main runs vorla-host; each system's entry point calls it.
int host_main(int argc, char** argv) {
  // Texts in the clear may come with any command, typed, read or decoded.
  keep_out_of_dumps();
  output out{};
  failure f;
  try {
    f = run(argc, argv, &out, standard_error);
  } catch (const std::bad_alloc&) {
    f = out_of_memory();
  }
  const int status = host_exit(f, &out);
  // The buffer held what standard output got: view's texts among it.
  if (out.buffer) wipe_bytes(out.buffer.get(), output_piece + output_room_most);
  return status;
}
