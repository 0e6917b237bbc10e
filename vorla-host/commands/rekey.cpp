// vorla-host rekey: every token that one module made, wherever it stands in
// a file or stream, becomes the other module's token of the same text; every
// other byte stays as it was.
#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>
#include <vector>

#include "binding.h"
#include "commands.h"
#include "token_form.h"
#include "module.h"
#include "messages.h"
#include "file_scan.h"
#include "secrets.h"
#include "system/files.h"
#include "system/stop.h"
#include "streams.h"
#include "options.h"
#include "reports.h"
#include "rewrite.h"
#include "token_scan.h"
#include "verify.h"

namespace {

// A progress line at most this often, and only on a terminal.
constexpr auto progress_every = std::chrono::milliseconds(250);

// The two modules: tokens are checked under the one and made by the other.
struct rekey_modules {
  codec from;
  codec to;  // unbound (null functions) for a --check without --to
};

// The counts of a run: of the file at hand, and of the files before it.
struct rekey_counts {
  file_counts* file;  // the file at hand's, which scan_files keeps: changed are those rekeyed
  uint64_t rekeyed;
  uint64_t left;
  uint64_t files_failed;   // each as it was, with all its tokens
  uint64_t files_missing;  // named but not there
  std::vector<std::string> changed;
};

// The progress line, on a terminal.
struct progress_line {
  bool shown;
  std::chrono::steady_clock::time_point last;
};

struct rekey_run {
  bool any_bytes;
  bool check_only;
  rekey_modules modules;
  const report_sink* reports;
  std::string name;  // of the file at hand, '-' for standard input
  rekey_counts counts;
  progress_line progress;
  clear_text text;  // the token at hand's
};

void show_progress(rekey_run* run, bool force) {
  if (!run->progress.shown) return;
  auto now = std::chrono::steady_clock::now();
  if (!force && now - run->progress.last < progress_every) return;
  run->progress.last = now;
  const rekey_counts& n = run->counts;
  report_progress(*run->reports, run->name + ": " + std::to_string(n.rekeyed + n.file->changed) +
                                     " rekeyed, " + std::to_string(n.left + n.file->left) + " left");
}

// on_token fails where a module failed, which ends the run: it would fail
// for every file.
failure on_token(void* context, found_token* found, const token_place& at) {
  rekey_run* run = static_cast<rekey_run*>(context);
  if (found->fault != nullptr) {
    report_broken_tag(*run->reports, run->name, at, *found, "left as it is", &run->counts.file->left);
    return succeeded();
  }
  char* token = found->token;
  failure checked =
      check_token(token, run->modules.from, "the --from module's", run->any_bytes, &run->text, found->formed);
  if (failed(checked) && checked.kind == failure_check && run->modules.to.decode != nullptr) {
    // A token NEW made already is what a rotation run again meets: said so,
    // not as a token OLD cannot read.
    failure ours = check_token(token, run->modules.to, "the --to module's", run->any_bytes, &run->text, found->formed);
    if (ours.kind == failure_module) return ours;
    if (!failed(ours)) {
      run->counts.file->left++;
      run->counts.file->under_to++;
      report_at(*run->reports, run->name, at, "to", "left as it is: the --to module's token already");
      return succeeded();
    }
  }
  if (failed(checked)) {
    checked = left_or_stop(checked, *run->reports, run->name, at, "left as it is", &run->counts.file->left);
    return checked;
  }
  if (!run->check_only) {
    const codec& to = run->modules.to;
    char* fresh = to.encode(run->text.c_str());
    if (fresh == nullptr) {
      checked = module_returned_null("the --to module's encode");
      return checked;
    }
    const bool formed = token_formed(fresh);
    if (formed) memcpy(token, fresh, token_length);
    to.release(fresh);
    if (!formed) {
      checked = fail(failure_binding, "the --to module's encode makes no token of the form " VORLA_TOKEN_TAG "...=]");
      return checked;
    }
  }
  found->would_change = run->check_only;
  run->counts.file->changed++;
  show_progress(run, false);
  return checked;
}

void begin_file(void* context, const std::string& name, file_counts* counts) {
  rekey_run* run = static_cast<rekey_run*>(context);
  run->name = name;
  run->counts.file = counts;
}

void end_file(void* context, const std::string& name, file_outcome outcome, const failure& f,
              const file_counts& file) {
  rekey_run* run = static_cast<rekey_run*>(context);
  rekey_counts& n = run->counts;
  // What failed is as it was: nothing of it counted.
  const bool counts = outcome != file_failed && outcome != file_missing;
  report_tally(*run->reports, name,
               file_tally{outcome_word(outcome), "rekeyed", counts ? file.changed : 0, counts ? file.left : 0,
                          counts ? file.under_to : 0});
  if (outcome == file_missing) {
    n.files_missing++;
  } else if (outcome == file_failed && name != "-") {
    // The file is as it was, every token in it; the summary says so, as the
    // scan may have stopped before its end.
    if (!module_failed(f) && stop_signal() == 0) n.files_failed++;
  } else {
    if (outcome == file_replaced) n.changed.push_back(name + " (" + counted(file.changed, "token)", "tokens)"));
    n.rekeyed += file.changed;
    n.left += file.left;
  }
}

// bind_codec_for binds a module for rekey, naming it by its option.
failure bind_codec_for(const std::string& option, const std::string& path, bound_module* module, codec* c,
                      bool with_decode) {
  failure f = bind_module(path, module);
  if (failed(f)) return about(option, f);
  if (failed(f = take_codec(*module, true, with_decode, c))) unbind_module(module);
  return about(option, f);
}

// two_modules fails unless from and to are two modules: one module as both
// would leave every token as it is, and the loader may give one handle for
// two files.
failure two_modules(const bound_module& from, const bound_module& to) {
  file_identity from_id, to_id;
  if (!failed(identify(from.path, &from_id)) && !failed(identify(to.path, &to_id)) && from_id == to_id) {
    return fail(failure_usage, "--from and --to name one module (" + to.path +
                                   "): its tokens would stay as they are, so nothing is rekeyed");
  }
  if (to.library.handle == from.library.handle) {
    return fail(failure_binding, "the loader gave " + to.path + " as the module already loaded from " +
                                     from.path + "; copy one of them under another file name");
  }
  return succeeded();
}

// summary is what rekey says at its end.
std::string summary(const rekey_run& run, bool files_named, int signal) {
  const rekey_counts& n = run.counts;
  const char* name = signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP";
  const std::string stopped =
      signal == 0 ? "" : " (stopped by " + std::string(name) + ": the file at hand is as it was)";
  const std::string failures = counted(n.files_failed, "file", "files");
  // In the words the file's own line used.
  const std::string missing = n.files_missing == 0 ? ""
                              : n.files_missing == 1 ? "1 file does not exist"
                                                     : std::to_string(n.files_missing) + " files do not exist";
  if (run.check_only) {
    std::string not_counted = n.files_failed > 0 ? failures + " failed, not counted" : "";
    if (!missing.empty()) not_counted += (not_counted.empty() ? "" : ", ") + missing;
    return std::to_string(n.rekeyed) + " to rekey, " + std::to_string(n.left) +
           " left (--check: nothing changed)" + (not_counted.empty() ? "" : "; " + not_counted) + stopped;
  }
  std::string files_changed;
  if (files_named) files_changed = "; " + counted(n.changed.size(), "file changed", "files changed");
  if (n.files_failed > 0) {
    files_changed += ", " + failures + " failed" +
                     (n.files_failed == 1 ? " and is as it was, every token in it"
                                          : " and are as they were, every token in them");
  }
  if (!missing.empty()) files_changed += ", " + missing;
  return std::to_string(n.rekeyed) + " rekeyed, " + std::to_string(n.left) + " left" + files_changed +
         stopped;
}

const char rekey_usage[] =
    "usage: vorla-host rekey --from OLD --to NEW [--check] [--bytes] [FILE...]\n"
    "       vorla-host rekey --from OLD --check [--bytes] [FILE...]\n"
    "\n"
    "Turns every token that module OLD made into module NEW's token of the same\n"
    "text, wherever it stands in the bytes (in quotes, after '=', two on a line,\n"
    "in files with CRLF endings or zero bytes, in JSON that writes '/' as '\\/',\n"
    "in UTF-16 text), in the form it stands in, and leaves every other byte as\n"
    "it was. A token is \"" VORLA_TOKEN_TAG "\", " VORLA_STRING(VORLA_TOKEN_PAYLOAD_LENGTH)
    " Base64 characters and \"]\"; it is OLD's\n"
    "when it passes the check of 'verify' under OLD. A token that does not\n"
    "(NEW's already, another key's, or damaged), and an opening \"" VORLA_TOKEN_TAG "\" that no\n"
    "whole token follows, are left as they are and reported on standard error\n"
    "as FILE:LINE:COLUMN: and why ('-' for standard input).\n"
    "\n"
    "With no FILE, or '-': a filter from standard input to standard output. Each\n"
    "FILE is rewritten in place, atomically, and keeps what it is: it must be a\n"
    "regular file with one name (links followed), is locked for the run, and the\n"
    "new content goes to a temporary file in the same folder that takes the\n"
    "file's owner and group (on Linux also its extended attributes, ACLs, chattr\n"
    "flags and mode; on Windows its access list and hidden, system and archive\n"
    "attributes, not its creation time or alternate streams), is flushed to disk\n"
    "and renamed over it, if the file is still the one read, unchanged. A file\n"
    "with no token to change is not rewritten. If anything fails, the file stays\n"
    "as it was, the error names it and its cause, and the other files are still\n"
    "rekeyed. SIGINT, SIGTERM and SIGHUP stop the run: the file at hand stays as\n"
    "it was. The end is a summary on standard error: \"N rekeyed, M left\" and\n"
    "the files changed; on a terminal, a progress line runs while it works.\n"
    "\n";

enum rekey_option { rekey_from, rekey_to, rekey_check, rekey_bytes };
const option_row rekey_options[] = {
    {nullptr, "--from", "OLD", "the module whose tokens are read"},
    {nullptr, "--to", "NEW", "the module whose tokens are written (not OLD)"},
    {nullptr, "--check", nullptr,
     "change nothing; report what would change and what is left,\n"
     "and fail a file the real run could not replace; without\n"
     "--to, what OLD reads is what would change"},
    {nullptr, "--bytes", nullptr,
     "texts need not be UTF-8, as for verify --bytes; a text with\n"
     "control bytes is taken when 8 zero bytes follow it"},
};


failure run_rekey(const command_args& args, output* out, const report_sink& reports) {
  rekey_run run{};
  command_line line;
  failure f = read_options(args, &line, out);
  if (failed(f) || line.answered) return f;
  run.check_only = line.given[rekey_check];
  run.any_bytes = line.given[rekey_bytes];
  const std::string& from_path = line.values[rekey_from];
  const std::string& to_path = line.values[rekey_to];
  if (!line.module_path.empty()) return usage_error("takes --from and --to, not --module", args.name);
  if (from_path.empty() || (to_path.empty() && !run.check_only)) {
    return usage_error("needs --from OLD and --to NEW (--to may be left out with --check)", "rekey");
  }
  const std::vector<std::string>& files = line.operands;
  bound_module from, to;
  run.reports = &reports;
  run.progress.shown = error_is_terminal();
  f = bind_codec_for("--from", from_path, &from, &run.modules.from, true);
  if (failed(f)) return f;
  if (!to_path.empty()) {
    f = bind_codec_for("--to", to_path, &to, &run.modules.to, false);
    if (!failed(f)) {
      // Its decode, where it lists one, only tells its own tokens apart.
      codec with_decode;
      if (!failed(take_codec(to, true, true, &with_decode))) run.modules.to = with_decode;
      f = two_modules(from, to);
      if (failed(f)) unbind_module(&to);
    }
  }
  if (failed(f)) {
    unbind_module(&from);
    return f;
  }

  catch_stop_signals();
  file_scan scan = scan_with("rekeyed", on_token, begin_file, end_file, &run);
  scan.use = run.check_only ? use_to_check : use_to_rewrite;
  scan.once_per_file = true;
  scan.module_failure_ends_run = true;
  scan.summary_says_stop = true;
  const failure_kind worst = scan_files(files, scan, out, reports);
  out_flush(out);
  end_progress(reports);
  const int signal = stop_signal();
  for (const std::string& c : run.counts.changed) report(reports, "changed " + c);
  report(reports, summary(run, !files.empty(), signal));
  if (!to_path.empty()) unbind_module(&to);
  unbind_module(&from);
  if (signal != 0) return stopped_by(signal);
  return ended_with(weightier(worst, run.counts.left > 0 ? failure_check : failure_none));
}

}  // namespace

const command rekey_command = {"rekey", "--from OLD --to NEW [FILE...]",
                             "turn OLD's tokens into NEW's, in files or a stream", rekey_usage,
                               table_of(rekey_options), "",
                               {"every token found was rekeyed", "some were left",
                                "an error (a missing, refused or unwritable file, a module that does not load)", ""},
                               run_rekey};
