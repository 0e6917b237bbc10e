// vorla-host verify: whether each token is exactly one the module makes.
#include <string.h>

#include <string>

#include "commands.h"
#include "token_form.h"
#include "commands/codec_input.h"
#include "reports.h"
#include "verify.h"

namespace {

failure verify_one(codec_run* run, char* token, size_t, const place& where) {
  if (run->out->failed) return output_lost(run);
  const failure checked = check_token(token, run->c, "the module's", run->options->any_bytes, &run->text);
  if (failed(checked) && checked.kind != failure_check) return checked;
  if (!failed(checked)) {
    run->valid++;
    if (!run->options->quiet) out_line_ended(run->out, "valid", run->options->zero_terminated);
  } else {
    run->invalid++;
    if (!run->options->quiet) {
      out_line_ended(run->out, "invalid: " + input_place_text(where) + ": " + what_of(checked),
                 run->options->zero_terminated);
    }
  }
  return succeeded();
}

// The help names the digits before "=", one fewer than the payload.
static_assert(payload_length - 1 == 43, "verify's help names 43 Base64 digits");

// The lengths and the tag are pasted in from macros and follow them. The 43 is typed by hand,
// which is why the assertion above ties it to payload_length.
const char verify_usage[] =
    "usage: vorla-host [--module PATH] verify [--bytes] [-q] [-z] [TOKEN...]\n"
    "\n"
    "Checks each TOKEN more strictly than the module does and prints one line\n"
    "for it: \"valid\", or \"invalid: \", where it stands (argument N, or line N\n"
    "of standard input) and why. A valid token has " VORLA_STRING(VORLA_TOKEN_LENGTH) " characters, \"" VORLA_TOKEN_TAG "\",\n"
    "43 Base64 digits (RFC 4648, the unused bits of the last zero), \"=\" and\n"
    "\"]\"; it decodes to a text followed only by zero bytes; and encoding that\n"
    "text makes it again. A text is UTF-8 with no control character but tab;\n"
    "one of " VORLA_STRING(VORLA_TEXT_LIMIT) " bytes may end in a sequence cut short, as encode keeps only the\n"
    "first " VORLA_STRING(VORLA_TEXT_LIMIT) " bytes. Ends with \"N valid, M invalid\" on standard error.\n"
    "\n"
    "A token carries no authentication: verify catches mistakes and proves\n"
    "nothing against an attacker. Measured, with printable texts: a token of\n"
    "another key passed none of 8 million times; one Base64 digit changed in\n"
    "the second half of the token of a text of 16 bytes or more passes about 1\n"
    "in 250,000 times, since the first 16 bytes of the text come back intact.\n"
    "\n";

// These values index line.given and follow the rows of verify_options, so an option added or moved
// must take the same position in both.
enum verify_option { verify_bytes, verify_quiet, verify_zero_terminated };
const option_row verify_options[] = {
    {nullptr, "--bytes", nullptr,
     "texts need not be UTF-8 (for a host with another\n"
     "encoding): any bytes but control bytes, and those\n"
     "too in a text that 8 zero bytes follow; then about\n"
     "1 in 76 tokens of another key pass, and 1 in 9\n"
     "with a digit changed in the second half"},
    {"-q", "--quiet", nullptr, "print only the summary"},
    {"-z", "--zero-terminated", nullptr,
     "records of standard input and of the output end\n"
     "in a zero byte"},
};

const char verify_notes[] =
    "\n"
    "Standard input as for decode.\n";

failure run_verify(const command_args& args, output* out, const report_sink& reports) {
  codec_options o{};
  command_line line;
  failure f = read_options(args, &line, out);
  if (failed(f) || line.answered) return f;
  o.any_bytes = line.given[verify_bytes];
  o.quiet = line.given[verify_quiet];
  o.zero_terminated = line.given[verify_zero_terminated];
  codec_run run{};
  run.options = &o;
  f = run_codec<verify_one>(line, "TOKEN", true, true, &run, out);
  if (run.c.encode != nullptr && run.c.decode != nullptr) {
    // A failure that stopped the run comes before the summary of what it did.
    const failure_kind worst = report_failure(reports, f);
    report(reports, std::to_string(run.valid) + " valid, " + std::to_string(run.invalid) + " invalid");
    return ended_with(weightier(worst, run.invalid > 0 ? failure_check : failure_none));
  }
  return f;
}

}  // namespace

const command verify_command = {"verify", "TOKEN...",
                             "whether each token is exactly one the module makes", verify_usage,
                                table_of(verify_options), verify_notes,
                                {"every token valid", "some invalid, or the module failed a call", "an error (wrong arguments, unreadable input or unwritable output, a module that does not load or bind)",
                                 nullptr},
                                run_verify};
