// vorla-host: the VORLA module as a host sees it, on the command line. It
// loads a module at run time, binds it through MAGIC_BIND and calls what the
// record lists; none of the module's code is built in.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "commands.h"
#include "failure.h"
#include "streams.h"
#include "options.h"
#include "reports.h"
#include "secrets.h"
#include "system.h"

#if !defined(VORLA_VERSION)
#error "VORLA_VERSION must be the project version"
#endif

namespace {

#if !defined(VORLA_MODULE_FILE)
#error "VORLA_MODULE_FILE must be the module's file name"
#endif

const char main_help[] =
    "usage: vorla-host [--module PATH] COMMAND [ARGUMENT...]\n"
    "       vorla-host --help | --version | help COMMAND\n"
    "\n"
    "Loads a VORLA module at run time, binds it through MAGIC_BIND as a host\n"
    "does, and calls the functions its record lists. None of the module's code\n"
    "is built into vorla-host: what it shows is what the module does.\n"
    "\n"
    "commands:\n"
    "  info              the module's path, name, key check and functions\n"
    "  encode TEXT...    the token of each text\n"
    "  decode TOKEN...   the text of each token\n"
    "  verify TOKEN...   whether each token is exactly one the module makes\n"
    "  call NAME ARG...  call a bound function by name\n"
    "  rekey --from OLD --to NEW [FILE...]\n"
    "                    turn OLD's tokens into NEW's, in files or a stream\n"
    "  view [FILE...]    a file with each token shown as its text, marked\n"
    "  seal [FILE...]    each marked text made a token again, in place\n"
    "  edit FILE         edit a file's texts in your editor, sealed after\n"
    "\n"
    "options:\n"
    "  -m, --module PATH  the module to bind, exactly that file, relative to the\n"
    "                     current folder (default: " VORLA_MODULE_FILE " beside vorla-host)\n"
    "  -h, --help         this help; after a command, that command's\n"
    "  -V, --version      the version of vorla-host\n"
    "\n"
    "Texts and tokens come as arguments or, with '-' or no argument when standard\n"
    "input is not a terminal, as lines of standard input (LF or CRLF endings,\n"
    "each line at most 1 MiB, no zero byte) or with -z as zero-terminated records.\n"
    "\n"
    "exit status: 0 done; 1 a check failed (info, verify) or the module failed a\n"
    "call; 2 wrong arguments, unreadable input or unwritable output, or a module\n"
    "that does not load or bind.\n";

const char info_help[] =
    "usage: vorla-host [--module PATH] info [--json]\n"
    "\n"
    "Prints the full path of the module loaded, its name, its key check and, for\n"
    "each function its record lists, the name, argument count and type string,\n"
    "and whether the table's pointer is the function the module exports under\n"
    "that name.\n"
    "\n"
    "The key check is characters 6 to 13 of the module's token for the empty\n"
    "text: modules with the same key check hold the same key and vector, and it\n"
    "reveals neither. A module that holds the published development pair is\n"
    "named as such (\"development key\"): anyone can read its tokens.\n"
    "\n"
    "  --json  one JSON object: path, name, functions (each with name,\n"
    "          argument_count, type_string), key_check, development_key and\n"
    "          problems\n"
    "\n"
    "Exit status 1, each fault on standard error, when the record is not what a\n"
    "host expects: unreadable, a function count out of reason, names or type\n"
    "strings unreadable, or anything but \"VORLA\" with encode (1 argument),\n"
    "decode (1) and test (2), type \"AA\", each the export of its name.\n";

const char encode_help[] =
    "usage: vorla-host [--module PATH] encode [--cut] [--escaped | --hex] [-z] [TEXT...]\n"
    "       vorla-host [--module PATH] encode --prompt\n"
    "\n"
    "Prints the token that the module's encode makes of each TEXT, one per line.\n"
    "A token holds at most 32 bytes: a longer text stops encode with exit status\n"
    "2, naming it and its length. A TEXT is taken as it is: 'a\\x09b' is the\n"
    "token of those six characters. On Windows an argument becomes its UTF-8\n"
    "bytes, as a Linux shell gives them, so a text makes the same token on both.\n"
    "\n"
    "  --cut                   a text longer than 32 bytes gives the token of its\n"
    "                          first 32, as the module's encode does\n"
    "  --prompt                read one text from the terminal, typed twice with\n"
    "                          echo off, so that it stays out of the shell's\n"
    "                          history and the list of processes\n"
    "  --escaped               each TEXT in the form decode prints: \\\\ is a\n"
    "                          backslash, \\xNN the byte NN (hex, either case);\n"
    "                          anything else after a backslash, \\x00 or a lone\n"
    "                          backslash at the end is an error\n"
    "  --hex                   each TEXT as hex digits, two a byte; trailing 00\n"
    "                          bytes are padding, as decode --hex prints them\n"
    "  -z, --zero-terminated   records of standard input and of the output end\n"
    "                          in a zero byte, not a line ending; texts raw\n"
    "\n"
    "With '-', or with no TEXT when standard input is not a terminal, each line\n"
    "of standard input is a text; its ending (LF or CRLF) is not part of it. A\n"
    "line may hold at most 1 MiB and no zero byte (use -z for such texts).\n"
    "A TEXT that begins with '-' goes after '--'; after it every argument is a\n"
    "TEXT, '-' too. A text not in the form asked for stops encode with exit\n"
    "status 2, naming its argument or line.\n";

const char decode_help[] =
    "usage: vorla-host [--module PATH] decode [--hex] [-z] [TOKEN...]\n"
    "\n"
    "Prints the text that the module's decode returns for each TOKEN, one per\n"
    "line: the bytes of the block before its first zero byte, at most 32, in the\n"
    "escaped form: a backslash as \\\\, each control byte (0x01-0x1f, 0x7f) as\n"
    "\\xNN, every other byte as it is. 'encode --escaped' reads that form back,\n"
    "so decode | encode --escaped gives the tokens again. The module decodes\n"
    "anything: a damaged token, or one made with another key, gives unrelated\n"
    "bytes ('verify' tells).\n"
    "\n"
    "  --hex                   print the 32 decrypted bytes of the block in hex\n"
    "  -z, --zero-terminated   records of standard input and of the output end\n"
    "                          in a zero byte; texts printed raw, unescaped\n"
    "\n"
    "With '-', or with no TOKEN when standard input is not a terminal, each line\n"
    "of standard input is a token; its ending (LF or CRLF) is not part of it.\n";

const char verify_help[] =
    "usage: vorla-host [--module PATH] verify [--bytes] [-q] [-z] [TOKEN...]\n"
    "\n"
    "Checks each TOKEN more strictly than the module does and prints one line\n"
    "for it: \"valid\", or \"invalid: \", where it stands (argument N, or line N\n"
    "of standard input) and why. A valid token has 50 characters, \"[sx01\",\n"
    "43 Base64 digits (RFC 4648, the unused bits of the last zero), \"=\" and\n"
    "\"]\"; it decodes to a text followed only by zero bytes; and encoding that\n"
    "text makes it again. A text is UTF-8 with no control character but tab;\n"
    "one of 32 bytes may end in a sequence cut short, as encode keeps only the\n"
    "first 32 bytes. Ends with \"N valid, M invalid\" on standard error.\n"
    "\n"
    "A token carries no authentication: verify catches mistakes and proves\n"
    "nothing against an attacker. Measured, with printable texts: a token of\n"
    "another key passed none of 8 million times; one Base64 digit changed in\n"
    "the second half of the token of a text of 16 bytes or more passes about 1\n"
    "in 250,000 times, since the first 16 bytes of the text come back intact.\n"
    "\n"
    "  --bytes                 texts need not be UTF-8 (for a host with another\n"
    "                          encoding): any bytes but control bytes, and those\n"
    "                          too in a text that 8 zero bytes follow; then about\n"
    "                          1 in 76 tokens of another key pass, and 1 in 9\n"
    "                          with a digit changed in the second half\n"
    "  -q, --quiet             print only the summary\n"
    "  -z, --zero-terminated   records of standard input and of the output end\n"
    "                          in a zero byte\n"
    "\n"
    "Standard input as for decode. Exit status 0 only if every token is valid.\n";

const char call_help[] =
    "usage: vorla-host [--module PATH] call NAME [ARG...]\n"
    "\n"
    "Calls the function that the record lists as NAME, through the table, with\n"
    "each ARG as a zero-terminated string in a writable buffer that can hold all\n"
    "the ARGs together, and prints the string it returns in the escaped form of\n"
    "decode. A function of two or more arguments given one fewer gets a\n"
    "zero-filled destination buffer of at least 64 KiB as its last, as 'test'\n"
    "needs. A result that is neither an argument nor that buffer is a new block,\n"
    "which vorla-host releases with the module's vorla_free (free, for a\n"
    "module without one).\n"
    "\n"
    "examples:\n"
    "  vorla-host call test 'some text'\n"
    "  vorla-host call encode hello\n";

const char view_help[] =
    "usage: vorla-host [--module PATH] view [--bytes] [FILE...]\n"
    "\n"
    "Prints each FILE (or standard input, with '-' or no FILE) with every token\n"
    "the module makes (the check of 'verify') shown as its text, marked, and\n"
    "every other byte as it is. A marked text is \"[sx01:\" TEXT \"]\", TEXT in the\n"
    "escaped form of decode with \"]\" as \\x5d (\"[sx01/:\" for a token whose \"/\"\n"
    "stood as \"\\/\", as in PHP's JSON); in UTF-16 text it is UTF-16 too, bytes\n"
    "of 0x80 and above as \\xNN. 'seal' turns it back into the token it came\n"
    "from, so 'view FILE | seal' gives FILE back byte for byte. A token that\n"
    "fails the check, or an opening \"[sx01\" that no token follows, is shown as\n"
    "it is and reported on standard error as FILE:LINE:COLUMN: and why.\n"
    "\n"
    "  --bytes  texts need not be UTF-8, as for verify --bytes\n"
    "\n"
    "exit status: 0 every token shown as its text; 1 some shown as they are;\n"
    "2 an error.\n";

const char seal_help[] =
    "usage: vorla-host [--module PATH] seal [--check] [--cut] [--bytes] [FILE...]\n"
    "\n"
    "Turns every marked text \"[sx01:\" TEXT \"]\" (as 'view' writes them) into the\n"
    "module's token of TEXT, in each FILE in place, as 'rekey' rewrites a file\n"
    "(atomically, keeping what rekey keeps; a regular file with one name,\n"
    "locked, unchanged meanwhile), or with '-' or no FILE from\n"
    "standard input to standard output. Every other byte stays as it is. A\n"
    "marked text that is not in the escaped form, does not end, holds more\n"
    "than 32 bytes, or is no text that view would show (not UTF-8, control\n"
    "bytes) stops seal with exit status 2, naming its place; the file is then\n"
    "as it was. A file's own \"[sx01\\:\" (as view shows \"[sx01:\") loses a\n"
    "backslash.\n"
    "\n"
    "  --check  change nothing; say how many marked texts would be sealed\n"
    "  --cut    a text longer than 32 bytes gives the token of its first 32\n"
    "  --bytes  texts need not be UTF-8, as view --bytes shows them\n";

const char edit_help[] =
    "usage: vorla-host [--module PATH] edit [--bytes] [--keep-on-error] FILE\n"
    "\n"
    "Opens FILE as 'view' shows it in your editor ($VISUAL, else $EDITOR, else\n"
    "vi; notepad on Windows) and, when the editor exits with status 0 and the\n"
    "text changed, seals it over FILE as 'seal' does: change a marked text, or\n"
    "write a new one as [sx01:TEXT], and it becomes a token. A token whose text\n"
    "did not change stays byte for byte the same. The copy you edit holds the\n"
    "texts in the clear: it is made in a folder of its own (mode 0700, the file\n"
    "0600) in $XDG_RUNTIME_DIR (if it is yours and closed to others) or\n"
    "/dev/shm, memory file systems, where there is one, else beside FILE, which\n"
    "is said; on Windows beside FILE, the folder and the copy with an access\n"
    "list of yours alone, nothing inherited from FILE's folder. The editor runs\n"
    "as a job of its own, holding the terminal. However edit ends (SIGINT,\n"
    "SIGTERM and SIGHUP too, which end the editor first: it is waited for, 5 s,\n"
    "then killed) that folder is emptied, the editor's backups and swap files\n"
    "with the copy: each file overwritten and removed, no link followed. A\n"
    "folder that a crash or kill -9 left is named by the next view or edit of\n"
    "FILE. Vim and Neovim (vi where it is Vim) are started without swap,\n"
    "backup and undo files and without viminfo; another editor may keep copies\n"
    "elsewhere (its backups, history, undo files). What the rewrite needs (a\n"
    "temporary file beside FILE that takes what FILE is) is tried before the\n"
    "editor starts: a FILE that could not be replaced is refused first. FILE\n"
    "stays locked meanwhile. A marked text seal refuses leaves FILE as it was,\n"
    "with exit status 2 and its place; another program's change meanwhile is\n"
    "named, FILE as that program left it.\n"
    "\n"
    "  --bytes          texts need not be UTF-8, as for verify --bytes\n"
    "  --keep-on-error  keep the edited copy when it cannot be sealed or FILE\n"
    "                   cannot be replaced, and say where it is\n";

const char rekey_help[] =
    "usage: vorla-host rekey --from OLD --to NEW [--check] [--bytes] [FILE...]\n"
    "\n"
    "Turns every token that module OLD made into module NEW's token of the same\n"
    "text, wherever it stands in the bytes (in quotes, after '=', two on a line,\n"
    "in files with CRLF endings or zero bytes, in JSON that writes '/' as '\\/',\n"
    "in UTF-16 text), in the form it stands in, and leaves every other byte as\n"
    "it was. A token is \"[sx01\", 44 Base64 characters and \"]\"; it is OLD's\n"
    "when it passes the check of 'verify' under OLD. A token that does not\n"
    "(another key's, or damaged), and an opening \"[sx01\" that no whole token\n"
    "follows, are left as they are and reported on standard error as\n"
    "FILE:LINE:COLUMN: and why ('-' for standard input).\n"
    "\n"
    "With no FILE, or '-': a filter from standard input to standard output. Each\n"
    "FILE is rewritten in place, atomically, and keeps what it is: it must be a\n"
    "regular file with one name (links followed), is locked for the run, and the\n"
    "new content goes to a temporary file in the same folder that takes the\n"
    "file's owner and group (on Linux also its extended attributes, ACLs, chattr\n"
    "flags and mode; on Windows its access list and hidden, system and archive\n"
    "attributes, not its creation time or alternate streams), is flushed to disk\n"
    "and renamed over it, if the file is still the one read, unchanged. A file\n"
    "with no token to change is not rewritten. If anything fails, the file stays\n"
    "as it was, the error names it and its cause, and the other files are still\n"
    "rekeyed. SIGINT, SIGTERM and SIGHUP stop the run: the file at hand stays as\n"
    "it was. The end is a summary on standard error: \"N rekeyed, M left\" and\n"
    "the files changed; on a terminal, a progress line runs while it works.\n"
    "\n"
    "  --from OLD  the module whose tokens are read\n"
    "  --to NEW    the module whose tokens are written (not OLD)\n"
    "  --check     change nothing; report what would change and what is left\n"
    "  --bytes     texts need not be UTF-8, as for verify --bytes; a text with\n"
    "              control bytes is taken when 8 zero bytes follow it\n"
    "\n"
    "exit status: 0 every token found was rekeyed; 1 some were left; 2 an error\n"
    "(a missing, refused or unwritable file, a module that does not load);\n"
    "128 + N stopped by signal N.\n";

// A command: its name, its help, and the function that reads its options
// and runs it.
struct command {
  const char* name;
  const char* help;
  failure (*run)(const command_args& args, output* out);
};

failure run_help(const command_args& args, output* out);

const command commands[] = {
    {"info", info_help, run_info},       {"encode", encode_help, run_encode}, {"decode", decode_help, run_decode},
    {"verify", verify_help, run_verify}, {"call", call_help, run_call},       {"rekey", rekey_help, run_rekey},
    {"view", view_help, run_view},       {"seal", seal_help, run_seal},       {"edit", edit_help, run_edit},
    {"help", main_help, run_help},
};

const command* find_command(const std::string& name) {
  for (const command& c : commands) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

// run_help writes the help of vorla-host, or of the COMMAND named.
failure run_help(const command_args& args, output* out) {
  command_line line;
  failure f = read_options(args, {}, {}, &line, out);
  if (failed(f) || line.answered) return f;
  if (line.operands.size() > 1) return usage_error("help takes one COMMAND", nullptr);
  const command* about = line.operands.empty() ? find_command("help") : find_command(line.operands[0]);
  if (about == nullptr) return usage_error("unknown command '" + line.operands[0] + "'", nullptr);
  out_append(out, about->help, strlen(about->help));
  return succeeded();
}

// run reads what comes before the command's name, and hands the rest to the
// command.
failure run(int argc, char** argv, output* out) {
  command_args args{};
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
    bool taken;
    failure f = read_common_option(argc, argv, &i, nullptr, &args.module_path, &args.help_asked, &args.version_asked,
                                   &taken);
    if (failed(f)) return f;
    if (!taken) return usage_error("unknown option '" + a + "'", nullptr);
  }
  if (i == argc) {
    const char* text = args.version_asked ? "vorla-host " VORLA_VERSION "\n" : args.help_asked ? main_help : nullptr;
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
    failure f = read_options(args, {}, {}, &line, out);
    if (failed(f) || line.answered) return f;
    return usage_error("unknown command '" + std::string(args.name) + "'", nullptr);
  }
  args.help = c->help;
  return c->run(args, out);
}

// Standard error, written here alone.
bool error_lost = false;
bool progress_shown = false;

void write_error(const std::string& text) {
  if (!write_stream(2, text.data(), text.size())) error_lost = true;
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

}  // namespace

void report(const std::string& line) {
  clear_line();
  write_error("vorla-host: " + harmless(line) + "\n");
}

int report_failure(const failure& f) {
  if (!f.message.empty()) report(f.message);
  return f.status;
}

void report_at(const std::string& name, const token_place& at, const std::string& why) {
  clear_line();
  write_error(harmless(name) + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) + ": " +
              harmless(why) + "\n");
}

void report_progress(const std::string& line) {
  progress_shown = true;
  write_error("\rvorla-host: " + harmless(line) + "\x1b[K");
}

void end_progress() { clear_line(); }

// host_exit ends vorla-host on f: results written, the failure said, the
// status chosen. A result or report no one could read is a failure too; only
// here is a lost output named.
int host_exit(const failure& f, output* out) {
  int status = f.status;
  const bool written = out == nullptr || out_flush(out);
  if (!f.message.empty()) report(f.message);
  if (!written) {
    report(out_fault(*out));
    status = exit_error;
  }
  end_progress();
  return error_lost && status < exit_error ? exit_error : status;
}

// host_main runs vorla-host; each system's entry point calls it.
int host_main(int argc, char** argv) {
  output out{};
  failure f = run(argc, argv, &out);
  const int status = host_exit(f, &out);
  // The buffer held what standard output got: view's texts among it.
  if (out.buffer) wipe_bytes(out.buffer.get(), output_piece + output_room_most);
  return status;
}
