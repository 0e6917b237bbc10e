// vorla-host decode: the text of each token, escaped or in hex.
#include <string.h>

#include <string>

#include "commands.h"
#include "commands/codec_input.h"
#include "text_forms.h"
#include "token_form.h"

namespace {

// Kept out of the item handlers, whose every call would otherwise pay for
// the strings of a path taken rarely.
#if defined(_MSC_VER)
#define HOST_NOINLINE __declspec(noinline)
#else
#define HOST_NOINLINE __attribute__((noinline))
#endif

// hex_line writes the whole text of result in hex, a line of output, in
// place in the output: no string holds the text's hex form.
HOST_NOINLINE void hex_line(codec_run* run, const char* result) {
  static const char digits[] = "0123456789abcdef";
  static_assert(2 * text_limit + 1 <= output_room_most, "a text in hex fits the room");
  char* to = out_room(run->out, 2 * text_limit + 1);
  for (size_t i = 0; i < text_limit; i++) {
    const unsigned char b = static_cast<unsigned char>(result[i]);
    to[2 * i] = digits[b >> 4];
    to[2 * i + 1] = digits[b & 15];
  }
  to[2 * text_limit] = run->options->zero_terminated ? '\0' : '\n';
  out_used(run->out, 2 * text_limit + 1);
}

failure decode_one(codec_run* run, char* token, size_t, const place&) {
  if (run->out->failed) return output_lost(run);
  char* result = run->c.decode(token);
  if (result == nullptr) return module_returned_null("the module's decode");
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
  return succeeded();
}

const char decode_usage[] =
    "usage: vorla-host [--module PATH] decode [--hex] [-z] [TOKEN...]\n"
    "\n"
    "Prints the text that the module's decode returns for each TOKEN, one per\n"
    "line: the bytes of the block before its first zero byte, at most " VORLA_STRING(VORLA_TEXT_LIMIT) ", in the\n"
    "escaped form: a backslash as \\\\, each control byte (0x01-0x1f, 0x7f) as\n"
    "\\xNN, every other byte as it is. 'encode --escaped' reads that form back,\n"
    "so decode | encode --escaped gives the tokens again. The module decodes\n"
    "anything: a damaged token, or one made with another key, gives unrelated\n"
    "bytes ('verify' tells).\n"
    "\n";

// The values index line.given, so they must keep the order of the rows in decode_options.
enum decode_option { decode_hex, decode_zero_terminated };
const option_row decode_options[] = {
    {nullptr, "--hex", nullptr, "print the " VORLA_STRING(VORLA_TEXT_LIMIT) " decrypted bytes of the block in hex"},
    {"-z", "--zero-terminated", nullptr,
     "records of standard input and of the output end\n"
     "in a zero byte; texts printed raw, unescaped"},
};

const char decode_notes[] =
    "\n"
    "With '-', or with no TOKEN when standard input is not a terminal, each line\n"
    "of standard input is a token; its ending (LF or CRLF) is not part of it.\n";

failure run_decode(const command_args& args, output* out, const report_sink&) {
  codec_options o{};
  command_line line;
  failure f = read_options(args, &line, out);
  if (failed(f) || line.answered) return f;
  o.hex = line.given[decode_hex];
  o.zero_terminated = line.given[decode_zero_terminated];
  codec_run run{};
  run.options = &o;
  return run_codec<decode_one>(line, "TOKEN", false, true, &run, out);
}

}  // namespace

const command decode_command = {"decode", "TOKEN...", "the text of each token", decode_usage,
                                table_of(decode_options), decode_notes,
                                {"every token decoded", "the module failed a call", "an error (wrong arguments, unreadable input or unwritable output, a module that does not load or bind)", nullptr},
                                run_decode};
