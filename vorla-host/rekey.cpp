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
#include "files.h"
#include "streams.h"
#include "options.h"
#include "reports.h"
#include "rewrite.h"
#include "token_scan.h"
#include "verify.h"

namespace {

// A progress line at most this often, and only on a terminal.
constexpr auto progress_every = std::chrono::milliseconds(250);

struct rekey_run {
  bool any_bytes;
  bool check_only;
  vorla_codec_fn old_encode;
  vorla_codec_fn old_decode;
  vorla_free_fn old_release;
  vorla_codec_fn new_encode;
  vorla_free_fn new_release;
  output* out;

  // The file at hand: its name in reports, and its counts.
  std::string name;
  uint64_t file_rekeyed;
  uint64_t file_left;
  std::string stop;    // why the run cannot go on: a module failed
  std::string text;    // scratch

  uint64_t rekeyed;
  uint64_t left;
  uint64_t files_failed;  // each as it was, with all its tokens
  bool show_progress;
  std::chrono::steady_clock::time_point last_progress;
};

void progress(rekey_run* run, bool force) {
  if (!run->show_progress) return;
  auto now = std::chrono::steady_clock::now();
  if (!force && now - run->last_progress < progress_every) return;
  run->last_progress = now;
  report_progress("rekey: " + run->name + ": " + std::to_string(run->rekeyed + run->file_rekeyed) + " rekeyed, " +
                  std::to_string(run->left + run->file_left) + " left");
}

bool on_token(void* context, found_token* found, const token_place& at) {
  rekey_run* run = static_cast<rekey_run*>(context);
  if (found->fault != nullptr) {
    run->file_left++;
    report_at(run->name, at, "left as it is: " + broken_tag_text(*found));
    return true;
  }
  char* token = found->token;
  std::string fault;
  token_verdict verdict = check_token(token, run->old_encode, run->old_decode, run->old_release,
                                      run->any_bytes, &run->text, &fault);
  if (verdict == token_no_result) {
    run->stop = null_result_text("the --from module's " + fault);
    return false;
  }
  if (verdict == token_invalid) {
    run->file_left++;
    report_at(run->name, at, "left as it is: " + fault);
    return true;
  }
  if (!run->check_only) {
    char* fresh = run->new_encode(run->text.c_str());
    if (fresh == nullptr) {
      run->stop = null_result_text("the --to module's encode");
      return false;
    }
    bool formed = token_form_fault(fresh).empty();
    if (formed) memcpy(token, fresh, token_length);
    run->new_release(fresh);
    if (!formed) {
      run->stop = "the --to module's encode makes no token of the form [sx01...=]";
      return false;
    }
  }
  run->file_rekeyed++;
  progress(run, false);
  return true;
}

bool write_nothing(void*, const char*, size_t) { return true; }

bool write_output(void* context, const char* bytes, size_t n) {
  output* out = static_cast<rekey_run*>(context)->out;
  out_append(out, bytes, n);
  return !out->failed;
}

void start_file(rekey_run* run, const std::string& name) {
  run->name = name;
  run->file_rekeyed = 0;
  run->file_left = 0;
}

void end_file(rekey_run* run) {
  run->rekeyed += run->file_rekeyed;
  run->left += run->file_left;
  run->file_rekeyed = 0;
  run->file_left = 0;
}

// rekey_stream filters standard input to standard output.
failure rekey_stream(rekey_run* run) {
  start_file(run, "-");
  int error_number = 0;
  scan_result r = scan_tokens(read_standard_input, nullptr, on_token, run->check_only ? write_nothing : write_output, run,
                              false, &error_number);
  out_flush(run->out);
  end_file(run);
  if (!run->stop.empty()) return error(run->stop);
  // A read that a stop broke off is the stop, which the summary reports.
  if (r == scan_read_failed && stop_signal() == 0) {
    return error(std::string("cannot read standard input: ") + strerror(error_number));
  }
  // main says why standard output failed.
  if (r == scan_write_failed || run->out->failed) return failed_with(exit_error, "");
  return succeeded();
}

// rekey_file rewrites one file in place, or with --check only reports on
// it. A file with no token to change is not rewritten. A stop by a signal
// fails with nothing to add: the summary says it.
failure rekey_file(rekey_run* run, const std::string& path, std::vector<std::string>* changed) {
  start_file(run, path);
  std::string why;
  rewrite_result r = rewrite_file("rekey", path, false, run->check_only, on_token, run, &why);
  if (r == rewrite_failed || r == rewrite_stopped) {
    // The file is as it was, every token in it; the summary says so, as the
    // scan may have stopped before its end.
    if (r == rewrite_failed) run->files_failed++;
    run->file_rekeyed = 0;
    run->file_left = 0;
    if (!run->stop.empty()) return error(run->stop + file_as_it_was);
    if (r == rewrite_stopped) return error("");
    return error(left_as_it_was(why));
  }
  if (r == rewrite_replaced) {
    changed->push_back(path + " (" + std::to_string(run->file_rekeyed) +
                       (run->file_rekeyed == 1 ? " token)" : " tokens)"));
  }
  end_file(run);
  return succeeded();
}

// open_codec binds a module for rekey, naming it by its option.
failure open_codec(const std::string& option, const std::string& path, bound_module* module,
                   vorla_codec_fn* encode, vorla_codec_fn* decode) {
  std::string why;
  if (!bind_module(path, module, &why)) return error("rekey: " + option + ": " + why);
  if ((*encode = codec_entry(*module, "encode", &why)) == nullptr ||
      (decode != nullptr && (*decode = codec_entry(*module, "decode", &why)) == nullptr)) {
    unbind_module(module);
    return error("rekey: " + option + ": " + why);
  }
  return succeeded();
}

// two_modules fails unless from and to are two modules: one module as both
// would leave every token as it is, and the loader may give one handle for
// two files.
failure two_modules(const bound_module& from, const bound_module& to) {
  file_identity from_id, to_id;
  std::string why;
  if (identify(from.path, &from_id, &why) && identify(to.path, &to_id, &why) && from_id == to_id) {
    return error("rekey: --from and --to name one module (" + to.path +
                 "): its tokens would stay as they are, so nothing is rekeyed");
  }
  if (to.library.handle == from.library.handle) {
    return error("rekey: the loader gave " + to.path + " as the module already loaded from " + from.path +
                 "; copy one of them under another file name");
  }
  return succeeded();
}

// rekey_all rekeys every file named, each once, or standard input; it gives
// the exit status of the files' outcomes.
int rekey_all(rekey_run* run, const std::vector<std::string>& files, std::vector<std::string>* changed) {
  if (files.empty()) return report_failure(within("rekey", rekey_stream(run)));
  // Each file once, however many names it is given under: every name is
  // resolved before the first replacement gives a file a new number.
  std::vector<file_identity> ids(files.size());
  std::vector<bool> known(files.size());
  std::string why;
  for (size_t i = 0; i < files.size(); i++) {
    known[i] = files[i] != "-" && identify(files[i], &ids[i], &why);
  }
  int status = exit_done;
  for (size_t i = 0; i < files.size() && stop_signal() == 0; i++) {
    const std::string& f = files[i];
    size_t earlier = 0;
    while (earlier < i && !(known[i] && known[earlier] && ids[earlier] == ids[i])) earlier++;
    if (earlier < i) {
      report("rekey: " + f + ": the same file as " + files[earlier] + ", rekeyed once");
      continue;
    }
    failure done = f == "-" ? rekey_stream(run) : rekey_file(run, f, changed);
    if (failed(done)) status = report_failure(within("rekey: " + f, done));
    // A module that fails fails for every file.
    if (!run->stop.empty()) break;
  }
  return status;
}

const char rekey_help[] =
    "usage: vorla-host rekey --from OLD --to NEW [--check] [--bytes] [FILE...]\n"
    "\n"
    "Turns every token that module OLD made into module NEW's token of the same\n"
    "text, wherever it stands in the bytes (in quotes, after '=', two on a line,\n"
    "in files with CRLF endings or zero bytes, in JSON that writes '/' as '\\/',\n"
    "in UTF-16 text), in the form it stands in, and leaves every other byte as\n"
    "it was. A token is \"[sx01\", 44 Base64 characters and \"]\"; it is OLD's\n"
    "when it passes the check of 'verify' under OLD. A token that does not\n"
    "(another key's, or damaged), and an opening \"[sx01\" that no whole token\n"
    "follows, are left as they are and reported on standard error as\n"
    "FILE:LINE:COLUMN: and why ('-' for standard input).\n"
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
    "\n"
    "  --from OLD  the module whose tokens are read\n"
    "  --to NEW    the module whose tokens are written (not OLD)\n"
    "  --check     change nothing; report what would change and what is left\n"
    "  --bytes     texts need not be UTF-8, as for verify --bytes; a text with\n"
    "              control bytes is taken when 8 zero bytes follow it\n"
    "\n"
    "exit status: 0 every token found was rekeyed; 1 some were left; 2 an error\n"
    "(a missing, refused or unwritable file, a module that does not load);\n"
    "128 + N stopped by signal N.\n";

failure run_rekey(const command_args& args, output* out) {
  rekey_run run{};
  secrets_wiped wiped{{&run.text}};
  std::string from_path, to_path;
  command_line line;
  failure f = read_options(args, {{nullptr, "--check", &run.check_only}, {nullptr, "--bytes", &run.any_bytes}},
                           {{"--from", &from_path}, {"--to", &to_path}}, &line, out);
  if (failed(f) || line.answered) return f;
  if (!line.module_path.empty()) return usage_error("rekey takes --from and --to, not --module", args.name);
  if (from_path.empty() || to_path.empty()) {
    return error("rekey: needs --from OLD and --to NEW; see 'vorla-host rekey --help'");
  }
  const std::vector<std::string>& files = line.operands;
  bound_module from, to;
  run.out = out;
  run.show_progress = error_is_terminal();
  f = open_codec("--from", from_path, &from, &run.old_encode, &run.old_decode);
  if (failed(f)) return f;
  f = open_codec("--to", to_path, &to, &run.new_encode, nullptr);
  if (failed(f)) {
    unbind_module(&from);
    return f;
  }
  run.old_release = from.release;
  run.new_release = to.release;
  f = two_modules(from, to);
  if (failed(f)) {
    unbind_module(&to);
    unbind_module(&from);
    return f;
  }

  catch_stop_signals();
  std::vector<std::string> changed;
  const int status = rekey_all(&run, files, &changed);
  end_progress();
  const int signal = stop_signal();
  const std::string stopped =
      signal == 0 ? "" : " (stopped by " + std::string(signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP") +
                             ": the file at hand is as it was)";
  for (const std::string& c : changed) report("rekey: changed " + c);
  const std::string failures = std::to_string(run.files_failed) + (run.files_failed == 1 ? " file" : " files");
  if (run.check_only) {
    report("rekey: " + std::to_string(run.rekeyed) + " to rekey, " + std::to_string(run.left) +
           " left (--check: nothing changed)" +
           (run.files_failed > 0 ? "; " + failures + " failed, not counted" : "") + stopped);
  } else {
    std::string files_changed;
    if (!files.empty()) {
      files_changed = "; " + std::to_string(changed.size()) + (changed.size() == 1 ? " file changed" : " files changed");
    }
    if (run.files_failed > 0) {
      files_changed += ", " + failures + " failed" +
                       (run.files_failed == 1 ? " and is as it was, every token in it"
                                              : " and are as they were, every token in them");
    }
    report("rekey: " + std::to_string(run.rekeyed) + " rekeyed, " + std::to_string(run.left) + " left" + files_changed +
           stopped);
  }
  unbind_module(&to);
  unbind_module(&from);
  if (signal != 0) return failed_with(128 + signal, "");
  if (status != exit_done) return failed_with(status, "");
  return failed_with(run.left > 0 ? exit_failed : exit_done, "");
}

}  // namespace

const command rekey_command = {"rekey", rekey_help, run_rekey};
