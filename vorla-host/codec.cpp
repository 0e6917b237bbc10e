// vorla-host encode, decode and verify: one call of the module per text or
// token, from the arguments or standard input.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "binding.h"
#include "commands.h"
#include "module.h"
#include "messages.h"
#include "secrets.h"
#include "failure.h"
#include "options.h"
#include "plugin/bind.h"
#include "prompt.h"
#include "reports.h"
#include "text_forms.h"
#include "verify.h"

namespace {

std::string place_text(const place& p) {
  if (!p.standard_input) return "argument " + std::to_string(p.number);
  return std::string("standard input, ") + (p.zero_terminated ? "record " : "line ") +
         std::to_string(p.number);
}

// The options of encode, decode and verify; each reads those it has.
struct codec_options {
  bool hex;              // encode: texts in hex; decode: the text in hex
  bool escaped;          // encode: texts in the escaped form decode prints
  bool cut;              // encode: a text past 32 bytes keeps its first 32
  bool prompt;           // encode: one text, typed twice at the terminal
  bool zero_terminated;  // input and output end in a zero byte, texts raw
  bool any_bytes;        // verify: texts need not be UTF-8
  bool quiet;            // verify: the summary only
};

struct codec_run {
  codec c;
  const codec_options* options;
  const char* command;  // its name, in front of what it says of its input
  output* out;
  uint64_t valid;
  uint64_t invalid;
  std::string text;    // scratch: a text read from its form
  std::string line;    // scratch: one line of output
  failure stop;        // what stopped the run, where an item stopped it
};

// item_handler takes one input, zero-terminated, writable, of length bytes,
// and returns true to go on, or false to stop with run->stop set.
typedef bool (*item_handler)(codec_run* run, char* input, size_t length, const place& where);

// each_input hands item every operand, and every line of standard input in
// place of "-" or, when there are no operands, where input is not typed.
// item is a template argument, so that it is called directly in the loop
// over the lines.
template <item_handler item>
failure each_input(const char* what, const command_line& line, codec_run* run) {
  std::vector<std::string> inputs = line.operands;
  if (inputs.empty()) {
    if (input_is_terminal()) {
      return fail(failure_usage,
                  std::string(run->command) + ": no " + what + " given; '-' reads them from standard input");
    }
    inputs.push_back("-");
  }
  // Texts may be secrets (--prompt's among them): the copies go wiped.
  secrets_wiped wiped;
  for (std::string& input : inputs) wiped.strings.push_back(&input);
  const bool zero_terminated = run->options->zero_terminated;
  for (size_t i = 0; i < inputs.size(); i++) {
    std::string& input = inputs[i];
    if (input == "-" && i < line.literal_from) {
      auto each = [run](char* text, size_t length, const place& where) { return item(run, text, length, where); };
      failure f = stream_lines(each, run->out, zero_terminated);
      if (failed(f)) return in_command(run->command, f);
    } else {
      item(run, &input[0], input.size(), place{false, zero_terminated, i + 1});
    }
    if (failed(run->stop)) return run->stop;
  }
  return succeeded();
}

// input_error stops at input that is not in the form the command reads.
bool input_error(codec_run* run, const place& where, const std::string& why) {
  run->stop = in_command(run->command, about(run->options->prompt ? "--prompt: the text" : place_text(where),
                                             fail(failure_input, why)));
  return false;
}

// module_failed stops at a call of the module that gave no result; the
// function's name says which.
bool module_failed(codec_run* run, const std::string& name) {
  run->stop = in_command(run->command, module_returned_null("the module's " + name));
  return false;
}

// output_lost stops a run whose results no one reads any more; main says why.
bool output_lost(codec_run* run) {
  run->stop = ended_with(failure_output);
  return false;
}

// Kept out of the item handlers, whose every call would otherwise pay for
// the strings of a path taken rarely.
#if defined(_MSC_VER)
#define HOST_NOINLINE __declspec(noinline)
#else
#define HOST_NOINLINE __attribute__((noinline))
#endif

// text_from_form reads the text of an input in the --escaped or --hex form
// into run->text; on a fault it reports and returns false.
HOST_NOINLINE bool text_from_form(codec_run* run, const char* input, size_t length, const place& where) {
  failure read = run->options->escaped ? read_escaped(input, length, &run->text)
                                       : read_hex_text(input, length, &run->text);
  return !failed(read) || input_error(run, where, read.what);
}

// too_long refuses a text that encode would cut: a secret stored cut is lost.
HOST_NOINLINE bool too_long(codec_run* run, const place& where, size_t length) {
  return input_error(run, where, text_too_long(length, true));
}

bool encode_one(codec_run* run, char* input, size_t length, const place& where) {
  if (run->out->failed) return output_lost(run);
  const char* text = input;
  if (run->options->escaped || run->options->hex) {
    if (!text_from_form(run, input, length, where)) return false;
    text = run->text.c_str();
    length = run->text.size();
  }
  if (length > text_limit && !run->options->cut) return too_long(run, where, length);
  char* token = run->c.encode(text);
  if (token == nullptr) return module_failed(run, "encode");
  // Only up to the terminator: a module not built here may hand out a
  // shorter result.
  char* to = out_room(run->out, encode_result_size + 1);
  size_t n = bounded_length(token, encode_result_size);
  memcpy(to, token, n);
  to[n] = run->options->zero_terminated ? '\0' : '\n';
  out_used(run->out, n + 1);
  run->c.release(token);
  return true;
}

// hex_line writes the whole text of result in hex, a line of output.
HOST_NOINLINE void hex_line(codec_run* run, const char* result) {
  std::string& line = run->line;
  line.clear();
  append_hex(&line, result, text_limit);
  out_line_ended(run->out, line, run->options->zero_terminated);
}

bool decode_one(codec_run* run, char* token, size_t, const place&) {
  if (run->out->failed) return output_lost(run);
  char* result = run->c.decode(token);
  if (result == nullptr) return module_failed(run, "decode");
  if (run->options->hex) {
    hex_line(run, result);
  } else {
    static_assert(escaped_size_most(text_limit) + 1 <= output_room_most, "a text fits the room");
    char* to = out_room(run->out, escaped_size_most(text_limit) + 1);
    // Only up to the terminator: a module not built here may hand out a
    // shorter result.
    size_t length = bounded_length(result, text_limit), n = length;
    if (run->options->zero_terminated) {
      memcpy(to, result, length);
    } else {
      n = escape_into(to, result, length);
    }
    to[n] = run->options->zero_terminated ? '\0' : '\n';
    out_used(run->out, n + 1);
  }
  release_wiped(run->c.release, result, text_limit + 1);
  return true;
}

bool verify_one(codec_run* run, char* token, size_t, const place& where) {
  if (run->out->failed) return output_lost(run);
  std::string fault;
  token_verdict verdict =
      check_token(token, run->c.encode, run->c.decode, run->c.release, run->options->any_bytes, &run->text, &fault);
  if (verdict == token_no_result) return module_failed(run, fault);
  if (verdict == token_valid) {
    run->valid++;
    if (!run->options->quiet) out_line_ended(run->out, "valid", run->options->zero_terminated);
  } else {
    run->invalid++;
    if (!run->options->quiet) {
      out_line_ended(run->out, "invalid: " + place_text(where) + ": " + fault,
                 run->options->zero_terminated);
    }
  }
  return true;
}

// run_codec binds the module and runs item on every input, as the command
// named command.
template <item_handler item>
failure run_codec(const command_line& line, const char* command, const char* what, codec_run* run,
                  output* out) {
  bound_module module;
  failure f = open_module(line.module_path, &module);
  if (failed(f)) return f;
  run->command = command;
  run->out = out;
  f = codec_of(module, item != decode_one, item != encode_one, &run->c);
  if (!failed(f)) f = each_input<item>(what, line, run);
  out_flush(out);
  unbind_module(&module);
  wipe_string(&run->text);  // the last text read from its form
  return f;
}

// encode_prompted reads one text at the terminal, twice, and prints its token.
failure encode_prompted(const command_line& line, const codec_options& options, output* out) {
  if (!line.operands.empty() || options.escaped || options.hex || options.zero_terminated) {
    return fail(failure_usage,
                "encode: --prompt reads one text at the terminal and takes no TEXT, --escaped, --hex or -z");
  }
  std::string text, again;
  command_line one = line;
  // The text typed goes with every string that held it, however this ends.
  secrets_wiped wiped{{&text, &again}};
  failure f = read_secret("Text: ", &text);
  if (!failed(f)) f = read_secret("Again: ", &again);
  if (failed(f)) return in_command("encode", about("--prompt", f));
  const char* fault = text != again        ? "the two texts differ; nothing encoded"
                      : text.empty()       ? "an empty text; nothing encoded"
                      : text.find('\0') != std::string::npos ? "the text holds a zero byte, which would cut it short"
                                                            : nullptr;
  if (fault != nullptr) return in_command("encode", about("--prompt", fail(failure_input, fault)));
  // Made in place: a list of strings would hold a copy of its own.
  one.operands.clear();
  one.operands.emplace_back(text);
  wiped.strings.push_back(&one.operands[0]);
  one.literal_from = 0;
  codec_run run{};
  run.options = &options;
  return run_codec<encode_one>(one, "encode", "TEXT", &run, out);
}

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

failure run_encode(const command_args& args, output* out, const report_sink&) {
  codec_options o{};
  command_line line;
  failure f = read_options(args,
                           {{nullptr, "--cut", &o.cut},
                            {nullptr, "--prompt", &o.prompt},
                            {nullptr, "--escaped", &o.escaped},
                            {nullptr, "--hex", &o.hex},
                            {"-z", "--zero-terminated", &o.zero_terminated}},
                           {}, &line, out);
  if (failed(f) || line.answered) return f;
  if (o.escaped && o.hex) return usage_error("--escaped and --hex exclude each other", args.name);
  if (o.escaped && o.zero_terminated) return usage_error("-z takes texts raw; --escaped is for lines", args.name);
  if (o.prompt) return encode_prompted(line, o, out);
  codec_run run{};
  run.options = &o;
  return run_codec<encode_one>(line, "encode", "TEXT", &run, out);
}

failure run_decode(const command_args& args, output* out, const report_sink&) {
  codec_options o{};
  command_line line;
  failure f = read_options(args, {{nullptr, "--hex", &o.hex}, {"-z", "--zero-terminated", &o.zero_terminated}}, {},
                           &line, out);
  if (failed(f) || line.answered) return f;
  codec_run run{};
  run.options = &o;
  return run_codec<decode_one>(line, "decode", "TOKEN", &run, out);
}

failure run_verify(const command_args& args, output* out, const report_sink& reports) {
  codec_options o{};
  command_line line;
  failure f = read_options(args,
                           {{nullptr, "--bytes", &o.any_bytes},
                            {"-q", "--quiet", &o.quiet},
                            {"-z", "--zero-terminated", &o.zero_terminated}},
                           {}, &line, out);
  if (failed(f) || line.answered) return f;
  codec_run run{};
  run.options = &o;
  f = run_codec<verify_one>(line, "verify", "TOKEN", &run, out);
  if (run.c.encode != nullptr && run.c.decode != nullptr) {
    // A failure that stopped the run comes before the summary of what it did.
    const failure_kind worst = report_failure(reports, f);
    report(reports, "verify: " + std::to_string(run.valid) + " valid, " + std::to_string(run.invalid) + " invalid");
    return ended_with(weightier(worst, run.invalid > 0 ? failure_check : failure_none));
  }
  return f;
}

}  // namespace

const command encode_command = {"encode", encode_help, run_encode};
const command decode_command = {"decode", decode_help, run_decode};
const command verify_command = {"verify", verify_help, run_verify};
