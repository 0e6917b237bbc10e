// vorla-host encode, decode and verify: one call of the module per text or
// token, from the arguments or standard input.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "binding.h"
#include "commands.h"
#include "failure.h"
#include "options.h"
#include "plugin/bind.h"
#include "prompt.h"
#include "reports.h"
#include "text_forms.h"
#include "verify.h"

namespace {

std::string null_result(const char* name) {
  return std::string(name) + " returned a null pointer: the module's heap could not supply a block";
}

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
  vorla_codec_fn encode;
  vorla_codec_fn decode;
  vorla_free_fn release;
  const codec_options* options;
  const char* command;  // its name, in front of what it says of its input
  output* out;
  uint64_t valid;
  uint64_t invalid;
  std::string text;    // scratch: a text read from its form
  std::string line;    // scratch: one line of output
  std::string why;     // what stopped the run, where an item stopped it
};

static_assert(exit_done == 0, "stream_lines goes on while an item returns 0");

// item_handler takes one input, zero-terminated, writable, of length bytes,
// and returns exit_done to go on or the status to stop with, the cause in
// run->why.
typedef int (*item_handler)(codec_run* run, char* input, size_t length, const place& where);

// each_input hands item every operand, and every line of standard input in
// place of "-" or, when there are no operands, where input is not typed.
// item is a template argument, so that it is called directly in the loop
// over the lines.
template <item_handler item>
failure each_input(const char* what, const command_line& line, codec_run* run) {
  std::vector<std::string> inputs = line.operands;
  if (inputs.empty()) {
    if (input_is_terminal()) {
      return error(std::string(run->command) + ": no " + what + " given; '-' reads them from standard input");
    }
    inputs.push_back("-");
  }
  // Texts may be secrets (--prompt's among them): the copies go wiped.
  secrets_wiped wiped;
  for (std::string& input : inputs) wiped.strings.push_back(&input);
  const bool zero_terminated = run->options->zero_terminated;
  for (size_t i = 0; i < inputs.size(); i++) {
    std::string& input = inputs[i];
    int status = exit_done;
    if (input == "-" && i < line.literal_from) {
      std::string fault;
      auto each = [run](char* text, size_t length, const place& where) { return item(run, text, length, where); };
      stream_result r = stream_lines(each, run->out, zero_terminated, &status, &fault);
      if (r == stream_failed) return error(std::string(run->command) + ": " + fault);
    } else {
      status = item(run, &input[0], input.size(), place{false, zero_terminated, i + 1});
    }
    if (status != exit_done) return failed_with(status, run->why);
  }
  return succeeded();
}

// input_error stops at input that is not in the form the command reads.
int input_error(codec_run* run, const place& where, const std::string& why) {
  run->why = std::string(run->command) + ": " + (run->options->prompt ? "--prompt: the text" : place_text(where)) +
             ": " + why;
  return exit_error;
}

// module_failed stops at a call of the module that gave no result; the
// function's name says which.
int module_failed(codec_run* run, const char* name) {
  run->why = null_result(name);
  return exit_failed;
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
  std::string why;
  bool read = run->options->escaped ? read_escaped(input, length, &run->text, &why)
                                    : read_hex_text(input, length, &run->text, &why);
  if (!read) input_error(run, where, why);
  return read;
}

// too_long refuses a text that encode would cut: a secret stored cut is lost.
HOST_NOINLINE int too_long(codec_run* run, const place& where, size_t length) {
  return input_error(run, where, text_too_long(length, true));
}

int encode_one(codec_run* run, char* input, size_t length, const place& where) {
  if (run->out->failed) return exit_error;  // no one reads the results any more
  const char* text = input;
  if (run->options->escaped || run->options->hex) {
    if (!text_from_form(run, input, length, where)) return exit_error;
    text = run->text.c_str();
    length = run->text.size();
  }
  if (length > text_limit && !run->options->cut) return too_long(run, where, length);
  char* token = run->encode(text);
  if (token == nullptr) return module_failed(run, "encode");
  // Only up to the terminator: a module not built here may hand out a
  // shorter result.
  char* to = out_room(run->out, encode_result_size + 1);
  size_t n = bounded_length(token, encode_result_size);
  memcpy(to, token, n);
  to[n] = run->options->zero_terminated ? '\0' : '\n';
  out_used(run->out, n + 1);
  run->release(token);
  return exit_done;
}

// hex_line writes the whole text of result in hex, a line of output.
HOST_NOINLINE void hex_line(codec_run* run, const char* result) {
  std::string& line = run->line;
  line.clear();
  append_hex(&line, result, text_limit);
  out_line_ended(run->out, line, run->options->zero_terminated);
}

int decode_one(codec_run* run, char* token, size_t, const place&) {
  if (run->out->failed) return exit_error;  // no one reads the results any more
  char* result = run->decode(token);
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
  release_wiped(run->release, result, text_limit + 1);
  return exit_done;
}

int verify_one(codec_run* run, char* token, size_t, const place& where) {
  if (run->out->failed) return exit_error;  // no one reads the results any more
  std::string fault;
  token_verdict verdict =
      check_token(token, run->encode, run->decode, run->release, run->options->any_bytes, &run->text,
                  &fault);
  if (verdict == token_no_result) return module_failed(run, fault.c_str());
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
  return exit_done;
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
  run->release = module.release;
  bool need_encode = item != decode_one;
  bool need_decode = item != encode_one;
  std::string why;
  if ((!need_encode || (run->encode = codec_entry(module, "encode", &why)) != nullptr) &&
      (!need_decode || (run->decode = codec_entry(module, "decode", &why)) != nullptr)) {
    f = each_input<item>(what, line, run);
  } else {
    f = error(why);
  }
  out_flush(out);
  unbind_module(&module);
  wipe_string(&run->text);  // the last text read from its form
  return f;
}

// encode_prompted reads one text at the terminal, twice, and prints its token.
failure encode_prompted(const command_line& line, const codec_options& options, output* out) {
  if (!line.operands.empty() || options.escaped || options.hex || options.zero_terminated) {
    return error("encode: --prompt reads one text at the terminal and takes no TEXT, --escaped, --hex or -z");
  }
  std::string text, again, why;
  command_line one = line;
  // The text typed goes with every string that held it, however this ends.
  secrets_wiped wiped{{&text, &again}};
  if (!read_secret("Text: ", &text, &why) || !read_secret("Again: ", &again, &why)) {
    return error("encode: --prompt: " + why);
  }
  if (text != again) return error("encode: --prompt: the two texts differ; nothing encoded");
  if (text.empty()) return error("encode: --prompt: an empty text; nothing encoded");
  if (text.find('\0') != std::string::npos) {
    return error("encode: --prompt: the text holds a zero byte, which would cut it short");
  }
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

failure run_encode(const command_args& args, output* out) {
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

failure run_decode(const command_args& args, output* out) {
  codec_options o{};
  command_line line;
  failure f = read_options(args, {{nullptr, "--hex", &o.hex}, {"-z", "--zero-terminated", &o.zero_terminated}}, {},
                           &line, out);
  if (failed(f) || line.answered) return f;
  codec_run run{};
  run.options = &o;
  return run_codec<decode_one>(line, "decode", "TOKEN", &run, out);
}

failure run_verify(const command_args& args, output* out) {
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
  if (run.encode != nullptr && run.decode != nullptr) {
    // A failure that stopped the run comes before the summary of what it did.
    int status = report_failure(f);
    report("verify: " + std::to_string(run.valid) + " valid, " + std::to_string(run.invalid) + " invalid");
    return failed_with(status == exit_done && run.invalid > 0 ? exit_failed : status, "");
  }
  return f;
}

}  // namespace

const command encode_command = {"encode", encode_help, run_encode};
const command decode_command = {"decode", decode_help, run_decode};
const command verify_command = {"verify", verify_help, run_verify};
