// vorla-host view: a file as a person reads it, each token the module makes
// shown as its text, marked, every other byte as it is.
#include <errno.h>
#include <string.h>

#include "commands.h"
#include "files.h"
#include "text_forms.h"
#include "verify.h"

namespace {

struct view_run {
  const host_options* options;
  codec c;
  std::string name;   // of the file at hand, '-' for standard input
  uint64_t left;      // tokens shown as they are
  std::string text;   // scratch
  std::string error;  // the module failed
  write_fn write;
  void* write_context;
};

bool on_token(void* context, found_token* t, const token_place& at) {
  view_run* run = static_cast<view_run*>(context);
  if (t->fault != nullptr) {
    run->left++;
    report_at(run->name, at, "shown as it is: " + broken_tag_text(*t));
    return true;
  }
  std::string fault;
  token_verdict verdict = check_token(t->token, run->c.encode, run->c.decode, run->c.release,
                                      run->options->any_bytes, &run->text, &fault);
  if (verdict == token_no_block) {
    run->error = "the module's " + fault + " returned a null pointer: its heap could not supply a block";
    return false;
  }
  if (verdict == token_invalid) {
    run->left++;
    report_at(run->name, at, "shown as it is: " + fault);
    return true;
  }
  t->replacement = t->escaped_slashes ? VORLA_TOKEN_TAG "/:" : VORLA_TOKEN_TAG ":";
  append_marked(&t->replacement, run->text.data(), run->text.size(), t->form != form_bytes);
  t->replacement += "]";
  return true;
}

bool pass_on(void* context, const char* bytes, size_t n) {
  view_run* run = static_cast<view_run*>(context);
  return run->write(run->write_context, bytes, n);
}

}  // namespace

bool view_scan(const host_options& options, const codec& c, read_fn read, void* source,
               const std::string& name, write_fn write, void* context, uint64_t* left, std::string* why) {
  view_run run{&options, c, name, 0, "", "", write, context};
  errno = 0;
  scan_result r = scan_tokens(read, source, on_token, pass_on, &run);
  int error = errno;
  *left += run.left;
  return scan_outcome(r, error, run.error, why);
}

int run_view(const host_options& options, const std::vector<std::string>& files, output* out) {
  bound_module module;
  codec c;
  if (!bind_codec(options, &module, &c)) return exit_error;
  if (files.empty() && input_is_terminal()) {
    complain("view: no FILE given; '-' reads standard input");
    unbind_module(&module);
    return exit_error;
  }
  int status = exit_done;
  uint64_t left = 0;
  for (const std::string& f : files.empty() ? std::vector<std::string>{"-"} : files) {
    std::string why;
    source_file source;
    bool ok;
    if (f == "-") {
      ok = view_scan(options, c, read_standard_input, nullptr, f, write_to_output, out, &left, &why);
      if (!ok && why.rfind("cannot read", 0) == 0) why = "cannot read standard input" + why.substr(11);
    } else if ((ok = open_source(f, false, &source, &why))) {
      ok = view_scan(options, c, read_source, &source, f, write_to_output, out, &left, &why);
      close_source(&source);
      if (!ok) why = f + ": " + why;
    } else {
      why = f + ": " + why;
    }
    if (out->failed) break;
    if (!ok) {
      complain("view: " + why);
      status = exit_error;
    }
  }
  out_flush(out);
  unbind_module(&module);
  if (status != exit_done) return status;
  return left > 0 ? exit_failed : exit_done;
}
