// vorla-host view: a file as a person reads it, each token the module makes
// shown as its text, marked, every other byte as it is.
#include "commands.h"
#include "module.h"
#include "messages.h"
#include "file_scan.h"
#include "marks.h"
#include "binding.h"
#include "secrets.h"
#include "token_scan.h"
#include "streams.h"
#include "reports.h"
#include "text_forms.h"

namespace {

struct view_run {
  view_marks marks;  // what each token is shown as, first: the scan's handler takes the run as its own
  uint64_t left;     // tokens shown as they are, in every file
  // To a person's screen, a UTF-16 file is shown as UTF-8 (screen holds
  // the piece at hand, wiped once written: it holds texts).
  output* screen_out;
  utf16_shown screen_form;
  std::string screen;
};

failure on_token(void* context, found_token* t, const token_place& at) {
  return view_token(&static_cast<view_run*>(context)->marks, t, at);
}

void begin_file(void* context, const std::string& name, file_counts* counts) {
  view_run* run = static_cast<view_run*>(context);
  run->marks.name = name;
  run->marks.file = counts;
  run->screen_form = utf16_shown{};
}

// to_screen writes what show_utf16 or end_utf16 put in run->screen, in room
// made for most bytes first (a string that grows would give its old blocks
// back with texts in them), and wipes it.
template <typename fill>
failure to_screen(view_run* run, output* out, size_t most, fill put) {
  if (run->screen.capacity() < most) {
    wipe_string(&run->screen);
    std::string().swap(run->screen);
    run->screen.reserve(most);
  }
  put(&run->screen);
  failure f = write_to_output(out, run->screen.data(), run->screen.size());
  wipe_string(&run->screen);
  return f;
}

failure show_on_screen(void* context, output* out, const char* bytes, size_t n) {
  view_run* run = static_cast<view_run*>(context);
  run->screen_out = out;
  // At most three bytes of UTF-8 for each byte, a unit held from before among them.
  return to_screen(run, out, n * 3 + 8, [&](std::string* s) { show_utf16(&run->screen_form, bytes, n, s); });
}

void end_file(void* context, const std::string& name, file_outcome outcome, const failure&,
              const file_counts& file) {
  view_run* run = static_cast<view_run*>(context);
  if (run->screen_out != nullptr) {
    to_screen(run, run->screen_out, 8, [&](std::string* s) { end_utf16(&run->screen_form, s); });
  }
  const bool shown = outcome != file_failed && outcome != file_missing;
  run->left += file.left;
  report_tally(*run->marks.reports, name, file_tally{shown ? "shown" : outcome_word(outcome), "shown", file.changed,
                                               file.left, 0});
}

}  // namespace

namespace {

const char view_usage[] =
    "usage: vorla-host [--module PATH] view [--bytes] [--check] [FILE...]\n"
    "\n"
    "Prints each FILE (or standard input, with '-' or no FILE) with every token\n"
    "the module makes (the check of 'verify') shown as its text, marked, and\n"
    "every other byte as it is. A marked text is \"" VORLA_TOKEN_TAG ":\" TEXT \"]\", TEXT in the\n"
    "escaped form of decode with \"]\" as \\x5d (\"" VORLA_TOKEN_TAG "/:\" for a token whose \"/\"\n"
    "stood as \"\\/\", as in PHP's JSON); in UTF-16 text it is UTF-16 too, the\n"
    "text's UTF-8 as the characters it stands for and only bytes that are no\n"
    "part of UTF-8 as \\xNN. 'seal' turns it back into the token it came\n"
    "from, so 'view FILE | seal' gives FILE back byte for byte. A token that\n"
    "fails the check, or an opening \"" VORLA_TOKEN_TAG "\" that no token follows, is shown as\n"
    "it is and reported on standard error as FILE:LINE:COLUMN: and why. On a\n"
    "screen a file that begins with a UTF-16 byte-order mark (what Windows\n"
    "PowerShell's '>' writes) is shown as UTF-8, to be read; to a file or a\n"
    "pipe it keeps its bytes, for seal.\n"
    "\n";

enum view_option { view_bytes, view_check };
const option_row view_options[] = {
    {nullptr, "--bytes", nullptr, "texts need not be UTF-8, as for verify --bytes"},
    {nullptr, "--check", nullptr,
     "print nothing, no text: only the tokens shown as they are\n"
     "are reported, for an audit"},
};


failure run_view(const command_args& args, output* out, const report_sink& reports) {
  command_line line;
  failure f = read_options(args, &line, out);
  if (failed(f) || line.answered) return f;
  const bool any_bytes = line.given[view_bytes];
  const std::vector<std::string>& files = line.operands;
  view_run run{{any_bytes, {}, &reports, "", nullptr, {}}, 0, nullptr, {}, {}};
  bound_module module;
  f = bind_codec(line.module_path, &module, &run.marks.c);
  if (failed(f)) return f;
  if (files.empty() && input_is_terminal()) {
    unbind_module(&module);
    return fail(failure_usage, "no FILE given; '-' reads standard input");
  }
  file_scan scan = scan_with("viewed", on_token, begin_file, end_file, &run);
  scan.shows_nothing = line.given[view_check];
  // A person reads UTF-16 as text; a file or pipe gets the bytes, which
  // seal takes back.
  if (output_is_terminal()) scan.show = show_on_screen;
  // A file that cannot be shown is said, and the others are shown.
  failure_kind worst = scan_files(files, scan, out, reports);
  out_flush(out);
  unbind_module(&module);
  return ended_with(weightier(worst, run.left > 0 ? failure_check : failure_none));
}

}  // namespace

const command view_command = {"view", "[FILE...]",
                             "a file with each token shown as its text, marked", view_usage,
                              table_of(view_options), "",
                              {"every token shown as its text", "some shown as they are", "an error", nullptr},
                              run_view};
