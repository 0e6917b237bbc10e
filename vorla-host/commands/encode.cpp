// vorla-host encode: the token of each text, from the arguments, standard
// input or the terminal.
#include <string.h>

#include <string>

#include "commands.h"
#include "commands/codec_input.h"
#include "system/terminal.h"
#include "token_form.h"

namespace {

failure encode_one(codec_run* run, char* input, size_t length, const place& where) {
  if (run->out->failed) return output_lost(run);
  const char* text = input;
  if (run->options->escaped || run->options->hex) {
    failure read = text_from_form(run, input, length, where);
    if (failed(read)) return read;
    text = run->text.c_str();
    length = run->text.length;
  }
  if (length > text_limit && !run->options->cut) return too_long(run, where, length);
  char* token = run->c.encode(text);
  if (token == nullptr) return module_returned_null("the module's encode");
  // Only up to the terminator: a module not built here may hand out a
  // shorter result.
  char* to = out_room(run->out, encode_result_size + 1);
  size_t n = bounded_length(token, encode_result_size);
  memcpy(to, token, n);
  to[n] = run->options->zero_terminated ? '\0' : '\n';
  out_used(run->out, n + 1);
  run->c.release(token);
  return succeeded();
}

// encode_prompted reads one text at the terminal, twice, and prints its token.
failure encode_prompted(const command_line& line, const codec_options& options, output* out) {
  if (!line.operands.empty() || options.escaped || options.hex || options.zero_terminated) {
    return fail(failure_usage, "--prompt reads one text at the terminal and takes no TEXT, "
                                                    "--escaped, --hex or -z");
  }
  // Each text typed has one owner, which wipes it however this ends.
  clear_text text, again;
  failure f = read_secret("Text: ", &text);
  if (!failed(f)) f = read_secret("Again: ", &again);
  if (failed(f)) return about("--prompt", f);
  const char* fault = !(text == again)  ? "the two texts differ; nothing encoded"
                      : text.length == 0 ? "an empty text; nothing encoded"
                      : memchr(text.bytes, '\0', text.held) != nullptr
                          ? "the text holds a zero byte, which would cut it short"
                          : nullptr;
  if (fault != nullptr) return about("--prompt", fail(failure_input, fault));
  codec_run run{};
  run.options = &options;
  // Encoded where it is: no list of inputs holds a copy of it.
  return with_codec(line, true, false, &run, out, [&](codec_run* r) {
    return encode_one(r, text.bytes, text.length, place{false, false, 1});
  });
}

const char encode_usage[] =
    "usage: vorla-host [--module PATH] encode [--cut] [--escaped | --hex] [-z] [TEXT...]\n"
    "       vorla-host [--module PATH] encode --prompt\n"
    "\n"
    "Prints the token that the module's encode makes of each TEXT, one per line.\n"
    "A token holds at most " VORLA_STRING(VORLA_TEXT_LIMIT) " bytes: a longer text stops encode with exit status\n"
    "2, naming it and its length. A TEXT is taken as it is: 'a\\x09b' is the\n"
    "token of those six characters. On Windows an argument becomes its UTF-8\n"
    "bytes, as a Linux shell gives them, so a text makes the same token on both.\n"
    "\n";

// The values index line.given, so a new option goes at the same place here and in encode_options.
enum encode_option { encode_cut, encode_prompt, encode_escaped, encode_hex, encode_zero_terminated };
const option_row encode_options[] = {
    {nullptr, "--cut", nullptr,
     "a text longer than " VORLA_STRING(VORLA_TEXT_LIMIT) " bytes gives the token of its\n"
     "first " VORLA_STRING(VORLA_TEXT_LIMIT) ", as the module's encode does"},
    {nullptr, "--prompt", nullptr,
     "read one text from the terminal, typed twice with\n"
     "echo off, so that it stays out of the shell's\n"
     "history and the list of processes"},
    {nullptr, "--escaped", nullptr,
     "each TEXT in the form decode prints: \\\\ is a\n"
     "backslash, \\xNN the byte NN (hex, either case);\n"
     "anything else after a backslash, \\x00 or a lone\n"
     "backslash at the end is an error"},
    {nullptr, "--hex", nullptr,
     "each TEXT as hex digits, two a byte; trailing 00\n"
     "bytes are padding, as decode --hex prints them"},
    {"-z", "--zero-terminated", nullptr,
     "records of standard input and of the output end\n"
     "in a zero byte, not a line ending; texts raw"},
};

const char encode_notes[] =
    "\n"
    "With '-', or with no TEXT when standard input is not a terminal, each line\n"
    "of standard input is a text; its ending (LF or CRLF) is not part of it. A\n"
    "line may hold at most 1 MiB and no zero byte (use -z for such texts).\n"
    "A TEXT that begins with '-' goes after '--'; after it every argument is a\n"
    "TEXT, '-' too. A text not in the form asked for stops encode with exit\n"
    "status 2, naming its argument or line.\n";

failure run_encode(const command_args& args, output* out, const report_sink& reports) {
  codec_options o{};
  command_line line;
  failure f = read_options(args, &line, out);
  if (failed(f) || line.answered) return f;
  o.cut = line.given[encode_cut];
  o.prompt = line.given[encode_prompt];
  o.escaped = line.given[encode_escaped];
  o.hex = line.given[encode_hex];
  o.zero_terminated = line.given[encode_zero_terminated];
  if (o.escaped && o.hex) return usage_error("--escaped and --hex exclude each other", args.name);
  if (o.escaped && o.zero_terminated) return usage_error("-z takes texts raw; --escaped is for lines", args.name);
  if (o.prompt) return encode_prompted(line, o, out);
  // Typed at a terminal, a text on the command line is a secret any user
  // can read in the process list: said once, before it is used.
  bool text_given = false;
  for (size_t i = 0; i < line.operands.size(); i++) text_given |= line.operands[i] != "-" || i >= line.literal_from;
  if (text_given && input_is_terminal()) {
    report(reports, "a TEXT on the command line can be read by every user of this machine (ps, /proc) while "
                    "encode runs; --prompt reads it at the terminal instead");
  }
  codec_run run{};
  run.options = &o;
  return run_codec<encode_one>(line, "TEXT", true, false, &run, out);
}

}  // namespace

const command encode_command = {"encode", "TEXT...", "the token of each text", encode_usage,
                                table_of(encode_options), encode_notes,
                                {"every text made a token", "the module failed a call",
                                 "an error (wrong arguments, a text a token cannot hold, unreadable input or "
                                 "unwritable output, a module that does not load or bind)",
                                 nullptr},
                                run_encode};
