// vorla-host rekey: every token that one module made, wherever it stands in
// a file or stream, becomes the other module's token of the same text; every
// other byte stays as it was.
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>
#include <vector>

#include "binding.h"
#include "commands.h"
#include "files.h"
#include "lines.h"
#include "rewrite.h"
#include "token_scan.h"
#include "verify.h"

namespace {

// A progress line at most this often, and only on a terminal.
constexpr auto progress_every = std::chrono::milliseconds(250);

struct rekey_run {
  const host_options* options;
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
  std::string error;   // why the run cannot go on: a module failed
  std::string text;    // scratch

  uint64_t rekeyed;
  uint64_t left;
  bool show_progress;
  std::chrono::steady_clock::time_point last_progress;
};

void progress(rekey_run* run, bool force) {
  if (!run->show_progress) return;
  auto now = std::chrono::steady_clock::now();
  if (!force && now - run->last_progress < progress_every) return;
  run->last_progress = now;
  std::string line = "\rvorla-host: rekey: " + run->name + ": " +
                     std::to_string(run->rekeyed + run->file_rekeyed) + " rekeyed, " +
                     std::to_string(run->left + run->file_left) + " left\x1b[K";
  fwrite(line.data(), 1, line.size(), stderr);
  fflush(stderr);
}

void clear_progress(rekey_run* run) {
  if (!run->show_progress) return;
  fputs("\r\x1b[K", stderr);
  fflush(stderr);
}

void report(rekey_run* run, const token_place& at, const std::string& why) {
  clear_progress(run);
  report_at(run->name, at, why);
}

bool on_token(void* context, found_token* found, const token_place& at) {
  rekey_run* run = static_cast<rekey_run*>(context);
  if (found->fault != nullptr) {
    run->file_left++;
    report(run, at, "left as it is: " + broken_tag_text(*found));
    return true;
  }
  char* token = found->token;
  std::string fault;
  token_verdict verdict = check_token(token, run->old_encode, run->old_decode, run->old_release,
                                      run->options->any_bytes, &run->text, &fault);
  if (verdict == token_no_block) {
    run->error = "the --from module's " + fault + " returned a null pointer: its heap could not supply a block";
    return false;
  }
  if (verdict == token_invalid) {
    run->file_left++;
    report(run, at, "left as it is: " + fault);
    return true;
  }
  if (!run->options->check_only) {
    char* fresh = run->new_encode(run->text.c_str());
    if (fresh == nullptr) {
      run->error = "the --to module's encode returned a null pointer: its heap could not supply a block";
      return false;
    }
    bool formed = token_form_fault(fresh).empty();
    if (formed) memcpy(token, fresh, scanned_token_length);
    run->new_release(fresh);
    if (!formed) {
      run->error = "the --to module's encode makes no token of the form [sx01...=]";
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
int rekey_stream(rekey_run* run) {
  start_file(run, "-");
  errno = 0;
  scan_result r = scan_tokens(read_standard_input, nullptr, on_token,
                              run->options->check_only ? write_nothing : write_output, run);
  int error = errno;
  out_flush(run->out);
  end_file(run);
  if (!run->error.empty()) {
    complain("rekey: " + run->error);
    return exit_error;
  }
  if (r == scan_read_failed) {
    complain(std::string("rekey: cannot read standard input: ") + strerror(error));
    return exit_error;
  }
  if (r == scan_write_failed || run->out->failed) {
    complain(out_fault(*run->out));
    return exit_error;
  }
  return exit_done;
}

// file_error reports a file that could not be rekeyed; the others go on.
int file_error(rekey_run* run, const std::string& path, const std::string& why) {
  clear_progress(run);
  complain("rekey: " + path + ": " + why);
  return exit_error;
}

// rekey_file rewrites one file in place, or with --check only reports on
// it. A file with no token to change is not rewritten.
int rekey_file(rekey_run* run, const std::string& path, std::vector<std::string>* changed) {
  start_file(run, path);
  std::string why;
  rewrite_result r = rewrite_file("rekey", path, false, run->options->check_only, on_token, run, &why);
  if (r == rewrite_failed || r == rewrite_stopped) {
    run->file_rekeyed = 0;
    run->file_left = 0;
    // A stop, or a module that failed: the run ends, and says so.
    if (r == rewrite_stopped) return exit_error;
    return file_error(run, path, why + "; the file is as it was");
  }
  if (r == rewrite_replaced) {
    changed->push_back(path + " (" + std::to_string(run->file_rekeyed) +
                       (run->file_rekeyed == 1 ? " token)" : " tokens)"));
  }
  end_file(run);
  return exit_done;
}

// open_codec binds a module for rekey, naming it by its option.
bool open_codec(const std::string& option, const std::string& path, bound_module* module,
                vorla_codec_fn* encode, vorla_codec_fn* decode) {
  std::string error;
  if (!bind_module(path, module, &error)) {
    complain("rekey: " + option + ": " + error);
    return false;
  }
  if ((*encode = codec_entry(*module, "encode", &error)) == nullptr ||
      (decode != nullptr && (*decode = codec_entry(*module, "decode", &error)) == nullptr)) {
    complain("rekey: " + option + ": " + error);
    unbind_module(module);
    return false;
  }
  return true;
}

}  // namespace

int run_rekey(const host_options& options, const std::vector<std::string>& files, output* out) {
  if (options.from_path.empty() || options.to_path.empty()) {
    complain("rekey: needs --from OLD and --to NEW; see 'vorla-host rekey --help'");
    return exit_error;
  }
  bound_module from, to;
  rekey_run run{};
  run.options = &options;
  run.out = out;
  run.show_progress = error_is_terminal();
  if (!open_codec("--from", options.from_path, &from, &run.old_encode, &run.old_decode)) return exit_error;
  if (!open_codec("--to", options.to_path, &to, &run.new_encode, nullptr)) {
    unbind_module(&from);
    return exit_error;
  }
  run.old_release = from.release;
  run.new_release = to.release;
  file_identity from_id, to_id;
  std::string why;
  if (identify(from.path, &from_id, &why) && identify(to.path, &to_id, &why) && from_id == to_id) {
    complain("rekey: --from and --to name one module (" + to.path +
             "): its tokens would stay as they are, so nothing is rekeyed");
    unbind_module(&to);
    unbind_module(&from);
    return exit_error;
  }
  if (to.library.handle == from.library.handle) {
    complain("rekey: the loader gave " + to.path + " as the module already loaded from " +
             from.path + "; copy one of them under another file name");
    unbind_module(&to);
    unbind_module(&from);
    return exit_error;
  }

  // Each file once, however many names it is given under: every name is
  // resolved before the first replacement gives a file a new number.
  std::vector<file_identity> ids(files.size());
  std::vector<bool> known(files.size());
  for (size_t i = 0; i < files.size(); i++) {
    known[i] = files[i] != "-" && identify(files[i], &ids[i], &why);
  }

  catch_stop_signals();
  int status = exit_done;
  std::vector<std::string> changed;
  if (files.empty()) {
    status = rekey_stream(&run);
  } else {
    for (size_t i = 0; i < files.size() && stop_signal() == 0; i++) {
      const std::string& f = files[i];
      size_t earlier = 0;
      while (earlier < i && !(known[i] && known[earlier] && ids[earlier] == ids[i])) earlier++;
      if (earlier < i) {
        complain("rekey: " + f + ": the same file as " + files[earlier] + ", rekeyed once");
        continue;
      }
      int s = f == "-" ? rekey_stream(&run) : rekey_file(&run, f, &changed);
      if (!run.error.empty()) {
        complain("rekey: " + f + ": " + run.error + "; the file is as it was");
        status = exit_error;
        break;
      }
      if (s != exit_done) status = s;
    }
  }
  clear_progress(&run);
  const int signal = stop_signal();
  const std::string stopped =
      signal == 0 ? "" : " (stopped by " + std::string(signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP") +
                             ": the file at hand is as it was)";
  for (const std::string& c : changed) complain("rekey: changed " + c);
  if (options.check_only) {
    complain("rekey: " + std::to_string(run.rekeyed) + " to rekey, " + std::to_string(run.left) +
             " left (--check: nothing changed)" + stopped);
  } else {
    std::string files_changed;
    if (!files.empty()) {
      files_changed = "; " + std::to_string(changed.size()) +
                      (changed.size() == 1 ? " file changed" : " files changed");
    }
    complain("rekey: " + std::to_string(run.rekeyed) + " rekeyed, " + std::to_string(run.left) +
             " left" + files_changed + stopped);
  }
  unbind_module(&to);
  unbind_module(&from);
  if (signal != 0) return 128 + signal;
  if (status != exit_done) return status;
  return run.left > 0 ? exit_failed : exit_done;
}
