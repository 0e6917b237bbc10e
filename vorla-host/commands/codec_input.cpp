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

failure input_error(codec_run* run, const place& where, const std::string& why) {
  return about(run->options->prompt ? "--prompt: the text" : input_place_text(where), fail(failure_input, why));
}

failure output_lost(codec_run*) { return ended_with(failure_output); }

// Leaves the text in run->text, which the next input overwrites, so the caller must be done with
// it before then. escaped wins where both forms are set; run_encode refuses that pair before it
// gets here.
failure text_from_form(codec_run* run, const char* input, size_t length, const place& where) {
  failure read = run->options->escaped ? read_escaped(input, length, &run->text)
                                       : read_hex_text(input, length, &run->text);
  if (failed(read)) return input_error(run, where, form_fault_text(read));
  return read;
}

failure too_long(codec_run* run, const place& where, size_t length) {
  return input_error(run, where, text_too_long(length, true));
}

