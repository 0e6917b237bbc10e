// The rare paths of encode's, decode's and verify's handlers, kept out of
// the handlers themselves (another file: not inlined into the loop).
#include "commands/codec_input.h"

#include "messages.h"
#include "text_forms.h"

std::string input_place_text(const place& p) {
  if (!p.standard_input) return "argument " + std::to_string(p.number);
  return std::string("standard input, ") + (p.zero_terminated ? "record " : "line ") +
         std::to_string(p.number);
}

// input_error stops at input that is not in the form the command reads.
bool input_error(codec_run* run, const place& where, const std::string& why) {
  run->stop = in_command(run->command, about(run->options->prompt ? "--prompt: the text" : input_place_text(where),
                                             fail(failure_input, why)));
  return false;
}

// module_failed stops at a call of the module that failed so.
bool module_failed(codec_run* run, const failure& f) {
  run->stop = in_command(run->command, f);
  return false;
}

// output_lost stops a run whose results no one reads any more; main says why.
bool output_lost(codec_run* run) {
  run->stop = ended_with(failure_output);
  return false;
}

// text_from_form reads the text of an input in the --escaped or --hex form
// into run->text; on a fault it reports and returns false.
bool text_from_form(codec_run* run, const char* input, size_t length, const place& where) {
  failure read = run->options->escaped ? read_escaped(input, length, &run->text)
                                       : read_hex_text(input, length, &run->text);
  return !failed(read) || input_error(run, where, read.what);
}

// too_long refuses a text that encode would cut: a secret stored cut is lost.
bool too_long(codec_run* run, const place& where, size_t length) {
  return input_error(run, where, text_too_long(length, true));
}

