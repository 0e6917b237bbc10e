// What encode, decode and verify share: their options, and the loop that
// hands each text or token, from the arguments or standard input, to the
// command's handler, called directly in the loop over the lines.
#ifndef VORLA_HOST_COMMANDS_CODEC_INPUT_H
#define VORLA_HOST_COMMANDS_CODEC_INPUT_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "binding.h"
#include "failure.h"
#include "module.h"
#include "options.h"
#include "secrets.h"
#include "streams.h"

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
  output* out;
  uint64_t valid;
  uint64_t invalid;
  clear_text text;     // a text read from its form, or a token's
};

// item_handler takes one input, zero-terminated, writable, of length bytes;
// a failure stops the run.
typedef failure (*item_handler)(codec_run* run, char* input, size_t length, const place& where);

// input_place_text is where an input stands: "argument N", "standard input,
// line N" (or record N).
std::string input_place_text(const place& p);

// each_input hands item every operand, and every line of standard input in
// place of "-" or, when there are no operands, where input is not typed.
// item is a template argument, so that it is called directly in the loop
// over the lines.
template <item_handler item>
failure each_input(const char* what, const command_line& line, codec_run* run) {
  std::vector<std::string> inputs = line.operands;
  if (inputs.empty()) {
    if (input_is_terminal()) {
      return fail(failure_usage, std::string("no ") + what + " given; '-' reads them from standard input");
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
      if (failed(f)) return f;
    } else {
      failure f = item(run, &input[0], input.size(), place{false, zero_terminated, i + 1});
      if (failed(f)) return f;
    }
  }
  return succeeded();
}

// The failures that stop a run.
// input_error: input that is not in the form the command reads.
failure input_error(codec_run* run, const place& where, const std::string& why);

// output_lost: results no one reads any more; main says why.
failure output_lost(codec_run* run);

// text_from_form reads the text of an input in the --escaped or --hex form
// into run->text, or fails where it is not in that form.
failure text_from_form(codec_run* run, const char* input, size_t length, const place& where);

// too_long refuses a text that encode would cut: a secret stored cut is lost.
failure too_long(codec_run* run, const place& where, size_t length);

// with_codec binds the module (its encode, its decode, as the command needs
// them) and runs step(run) over it.
template <typename Step>
failure with_codec(const command_line& line, bool with_encode, bool with_decode, codec_run* run, output* out,
                   const Step& step) {
  bound_module module;
  failure f = bind_module_named(line.module_path, &module);
  if (failed(f)) return f;
  run->out = out;
  f = take_codec(module, with_encode, with_decode, &run->c);
  if (!failed(f)) f = step(run);
  out_flush(out);
  unbind_module(&module);
  return f;
}

// run_codec runs item on every input, over the module as with_codec binds it.
template <item_handler item>
failure run_codec(const command_line& line, const char* what, bool with_encode, bool with_decode, codec_run* run,
                  output* out) {
  return with_codec(line, with_encode, with_decode, run, out,
                    [&](codec_run* r) { return each_input<item>(what, line, r); });
}

#endif
