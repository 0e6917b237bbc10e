// vorla-host seal: every marked text "[sx01:TEXT]" becomes the module's token
// of TEXT, in place with every guarantee of rekey, or as a filter; the
// inverse of view.
#include "commands.h"
#include "token_form.h"
#include "module.h"
#include "messages.h"
#include "file_scan.h"
#include "marks.h"
#include "binding.h"
#include "token_scan.h"
#include "system/files.h"
#include "system/stop.h"
#include "reports.h"
#include "rewrite.h"

namespace {

struct seal_run {
  seal_marks marks;  // what each mark is sealed as
  // The files changed, for the summary.
  uint64_t total;
  std::vector<std::string> changed;
};

failure on_mark(void* context, found_token* t, const token_place& at) {
  return seal_mark(&static_cast<seal_run*>(context)->marks, t, at);
}

void begin_file(void* context, const std::string& name, file_counts* counts) {
  seal_run* run = static_cast<seal_run*>(context);
  run->marks.name = name;
  run->marks.file = counts;
}

void end_file(void* context, const std::string& name, file_outcome outcome, const failure&,
              const file_counts& file) {
  seal_run* run = static_cast<seal_run*>(context);
  run->total += file.changed;
  if (outcome == file_replaced) run->changed.push_back(name + " (" + counted(file.changed, "token)", "tokens)"));
}

}  // namespace

namespace {

const char seal_usage[] =
    "usage: vorla-host [--module PATH] seal [--check] [--cut] [--bytes] [FILE...]\n"
    "\n"
    "Turns every marked text \"" VORLA_TOKEN_TAG ":\" TEXT \"]\" (as 'view' writes them) into the\n"
    "module's token of TEXT, in each FILE in place, as 'rekey' rewrites a file\n"
    "(atomically, keeping what rekey keeps; a regular file with one name,\n"
    "locked, unchanged meanwhile), or with '-' or no FILE from\n"
    "standard input to standard output. Every other byte stays as it is. A\n"
    "marked text that is not in the escaped form, does not end, holds more\n"
    "than " VORLA_STRING(VORLA_TEXT_LIMIT) " bytes, or is no text that view would show (not UTF-8, control\n"
    "bytes) stops seal with exit status 2, naming its place; the file is then\n"
    "as it was. So does a ']' after a mark on its line, within " VORLA_STRING(VORLA_MARK_TEXT_MOST) " bytes,\n"
    "that closes no '[': the first ']' would end the text, the rest left in\n"
    "the clear; so does a mark whose ']' is followed by what can only go on\n"
    "with its text (a letter, a digit, '.', any byte but white space, quotes\n"
    "and the punctuation that ends a value). Nothing of a mark refused is\n"
    "written. A file's own \"" VORLA_TOKEN_TAG "\\:\" (as view shows \"" VORLA_TOKEN_TAG ":\") loses a\n"
    "backslash.\n"
    "\n";

enum seal_option { seal_check, seal_cut, seal_bytes };
const option_row seal_options[] = {
    {nullptr, "--check", nullptr, "change nothing; say how many marked texts would be sealed"},
    {nullptr, "--cut", nullptr,
     "a text longer than " VORLA_STRING(VORLA_TEXT_LIMIT) " bytes gives the token of its first " VORLA_STRING(
         VORLA_TEXT_LIMIT)},
    {nullptr, "--bytes", nullptr, "texts need not be UTF-8, as view --bytes shows them"},
};


failure run_seal(const command_args& args, output* out, const report_sink& reports) {
  command_line line;
  failure f = read_options(args, &line, out);
  if (failed(f) || line.answered) return f;
  const bool check_only = line.given[seal_check];
  const bool cut = line.given[seal_cut];
  const bool any_bytes = line.given[seal_bytes];
  const std::vector<std::string>& files = line.operands;
  seal_run run{{cut ? long_texts_cut : long_texts_refused_cut_offered, any_bytes, {}, &reports, "", nullptr, {}}, 0,
               {}};
  bound_module module;
  f = bind_codec(line.module_path, &module, &run.marks.c);
  if (failed(f)) return f;
  if (files.empty() && input_is_terminal()) {
    unbind_module(&module);
    return fail(failure_usage, "no FILE given; '-' reads standard input");
  }
  catch_stop_signals();
  file_scan scan = scan_with("sealed", on_mark, begin_file, end_file, &run);
  scan.marks = true;
  scan.use = check_only ? use_to_check : use_to_rewrite;
  scan.stream_failure_ends_run = true;
  const failure_kind worst = scan_files(files, scan, out, reports);
  out_flush(out);
  for (const std::string& ch : run.changed) report(reports, "changed " + ch);
  if (check_only) report(reports, std::to_string(run.total) + " to seal (--check: nothing changed)");
  unbind_module(&module);
  if (stop_signal() != 0) return stopped_by(stop_signal());
  return ended_with(worst);
}

}  // namespace

const command seal_command = {"seal", "[FILE...]",
                             "each marked text made a token again, in place", seal_usage,
                              table_of(seal_options), "",
                              {"every marked text sealed", nullptr, "an error (each FILE that failed as it was)", ""},
                              run_seal};
