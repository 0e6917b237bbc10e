// vorla-host seal: every marked text "[sx01:TEXT]" becomes the module's token
// of TEXT, in place with every guarantee of rekey, or as a filter; the
// inverse of view.
#include <errno.h>
#include <string.h>

#include "commands.h"
#include "files.h"
#include "rewrite.h"
#include "text_forms.h"
#include "verify.h"

namespace {

struct seal_run {
  const host_options* options;
  codec c;
  std::string name;   // of the file at hand, '-' for standard input
  uint64_t sealed;    // marked texts of the file at hand
  std::string text;   // scratch
  std::string error;  // why the file at hand cannot be sealed, with its place
  write_fn write;
  void* write_context;
};

bool fail_at(seal_run* run, const token_place& at, const std::string& why) {
  run->error = run->name + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) + ": " + why;
  return false;
}

bool on_mark(void* context, found_token* t, const token_place& at) {
  seal_run* run = static_cast<seal_run*>(context);
  if (!t->marked) return true;  // tokens, and tags of no token, are not seal's
  if (t->fault != nullptr) return fail_at(run, at, std::string("a marked text that does not end: ") + t->fault);
  std::string why;
  if (!read_escaped(t->mark.data(), t->mark.size(), &run->text, &why)) {
    return fail_at(run, at, "the marked text is not in the escaped form: " + why);
  }
  if (run->text.size() > text_limit && !run->options->cut) {
    return fail_at(run, at, std::to_string(run->text.size()) + " bytes, more than the " + std::to_string(text_limit) +
                                " a token holds; --cut takes the first " + std::to_string(text_limit));
  }
  char* token = run->c.encode(run->text.c_str());
  if (token == nullptr) {
    return fail_at(run, at, "the module's encode returned a null pointer: its heap could not supply a block");
  }
  std::string made(token, strnlen(token, encode_block_size));
  run->c.release(token);
  if (!token_form_fault(made.c_str()).empty()) return fail_at(run, at, "the module's encode makes no token");
  t->replacement.clear();
  for (char c : made) {
    if (c == '/' && t->escaped_slashes) t->replacement += '\\';
    t->replacement += c;
  }
  run->sealed++;
  return true;
}

bool pass_on(void* context, const char* bytes, size_t n) {
  seal_run* run = static_cast<seal_run*>(context);
  return run->write(run->write_context, bytes, n);
}

bool write_nothing(void*, const char*, size_t) { return true; }

}  // namespace

bool seal_scan(const host_options& options, const codec& c, read_fn read, void* source,
               const std::string& name, write_fn write, void* context, uint64_t* sealed, std::string* why) {
  seal_run run{&options, c, name, 0, "", "", write, context};
  errno = 0;
  scan_result r = scan_tokens(read, source, on_mark, pass_on, &run, true);
  int error = errno;
  *sealed += run.sealed;
  return scan_outcome(r, error, run.error, why);
}

int run_seal(const host_options& options, const std::vector<std::string>& files, output* out) {
  bound_module module;
  codec c;
  if (!bind_codec(options, &module, &c)) return exit_error;
  if (files.empty() && input_is_terminal()) {
    complain("seal: no FILE given; '-' reads standard input");
    unbind_module(&module);
    return exit_error;
  }
  catch_stop_signals();
  int status = exit_done;
  uint64_t total = 0;
  std::vector<std::string> changed;
  for (const std::string& f : files.empty() ? std::vector<std::string>{"-"} : files) {
    std::string why;
    if (f == "-") {
      if (!seal_scan(options, c, read_standard_input, nullptr, f, options.check_only ? write_nothing : write_to_output, out,
                     &total, &why)) {
        out_flush(out);
        if (why.rfind("cannot read", 0) == 0) why = "cannot read standard input" + why.substr(11);
        complain("seal: " + why);
        status = exit_error;
        break;
      }
      continue;
    }
    seal_run run{&options, c, f, 0, "", "", nullptr, nullptr};
    rewrite_result r = rewrite_file("seal", f, true, options.check_only, on_mark, &run, &why);
    total += run.sealed;
    if (r == rewrite_failed || r == rewrite_stopped) {
      complain("seal: " + (run.error.empty() ? f + ": " + (r == rewrite_stopped ? std::string("stopped") : why)
                                               : run.error) +
               "; the file is as it was");
      status = exit_error;
      if (stop_signal() != 0) break;
      continue;
    }
    if (r == rewrite_replaced) {
      changed.push_back(f + " (" + std::to_string(run.sealed) + (run.sealed == 1 ? " token)" : " tokens)"));
    }
  }
  out_flush(out);
  for (const std::string& ch : changed) complain("seal: changed " + ch);
  if (options.check_only) complain("seal: " + std::to_string(total) + " to seal (--check: nothing changed)");
  unbind_module(&module);
  if (stop_signal() != 0) return 128 + stop_signal();
  return status;
}
