// vorla-host view: a file as a person reads it, each token the module makes
// shown as its text, marked, every other byte as it is.
#include <string.h>

#include "commands.h"
#include "files.h"
#include "reports.h"
#include "text_forms.h"
#include "verify.h"

namespace {

struct view_run {
  bool any_bytes;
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
  if (t->literal) {
    // The file's own "[sx01:", shown with one more backslash: seal gives it
    // back as it was, not as a mark.
    append_mark_opener(&t->replacement, *t, t->literal_escapes + 1);
    return true;
  }
  if (t->fault != nullptr) {
    run->left++;
    report_at(run->name, at, "shown as it is: " + broken_tag_text(*t));
    return true;
  }
  std::string fault;
  token_verdict verdict = check_token(t->token, run->c.encode, run->c.decode, run->c.release,
                                      run->any_bytes, &run->text, &fault);
  if (verdict == token_no_result) {
    run->error = null_result_text("the module's " + fault);
    return false;
  }
  if (verdict == token_invalid) {
    run->left++;
    report_at(run->name, at, "shown as it is: " + fault);
    return true;
  }
  // Room for the longest marked text first (a form for each slash of the
  // token too): a string that grows leaves copies of the text behind.
  t->replacement.reserve(sizeof VORLA_TOKEN_TAG "/:]" + token_length + escaped_size_most(text_limit));
  // Slashes written some one way, some the other: the mark says which, so
  // that seal gives the token back byte for byte; all one way, "/:" or ":".
  const bool mixed = t->slash_forms.find('0') != std::string::npos && t->slash_forms.find('1') != std::string::npos;
  if (!mixed) t->slash_forms.clear();
  append_mark_opener(&t->replacement, *t, 0);
  append_marked(&t->replacement, run->text.data(), run->text.size(), t->form != form_bytes);
  t->replacement += "]";
  return true;
}

bool pass_on(void* context, const char* bytes, size_t n) {
  view_run* run = static_cast<view_run*>(context);
  return run->write(run->write_context, bytes, n);
}

}  // namespace

failure view_scan(bool any_bytes, const codec& c, read_fn read, void* source, const std::string& name,
                  write_fn write, void* context, uint64_t* left) {
  view_run run{any_bytes, c, name, 0, "", "", write, context};
  int error_number = 0;
  scan_result r = scan_tokens(read, source, on_token, pass_on, &run, false, &error_number);
  wipe_string(&run.text);
  *left += run.left;
  return scan_outcome(r, error_number, run.error, name);
}

namespace {

const char view_help[] =
    "usage: vorla-host [--module PATH] view [--bytes] [FILE...]\n"
    "\n"
    "Prints each FILE (or standard input, with '-' or no FILE) with every token\n"
    "the module makes (the check of 'verify') shown as its text, marked, and\n"
    "every other byte as it is. A marked text is \"[sx01:\" TEXT \"]\", TEXT in the\n"
    "escaped form of decode with \"]\" as \\x5d (\"[sx01/:\" for a token whose \"/\"\n"
    "stood as \"\\/\", as in PHP's JSON); in UTF-16 text it is UTF-16 too, bytes\n"
    "of 0x80 and above as \\xNN. 'seal' turns it back into the token it came\n"
    "from, so 'view FILE | seal' gives FILE back byte for byte. A token that\n"
    "fails the check, or an opening \"[sx01\" that no token follows, is shown as\n"
    "it is and reported on standard error as FILE:LINE:COLUMN: and why.\n"
    "\n"
    "  --bytes  texts need not be UTF-8, as for verify --bytes\n"
    "\n"
    "exit status: 0 every token shown as its text; 1 some shown as they are;\n"
    "2 an error.\n";

failure run_view(const command_args& args, output* out) {
  bool any_bytes = false;
  command_line line;
  failure f = read_options(args, {{nullptr, "--bytes", &any_bytes}}, {}, &line, out);
  if (failed(f) || line.answered) return f;
  const std::vector<std::string>& files = line.operands;
  bound_module module;
  codec c;
  f = bind_codec(line.module_path, &module, &c);
  if (failed(f)) return f;
  if (files.empty() && input_is_terminal()) {
    unbind_module(&module);
    return error("view: no FILE given; '-' reads standard input");
  }
  int status = exit_done;
  uint64_t left = 0;
  for (const std::string& name : files.empty() ? std::vector<std::string>{"-"} : files) {
    failure shown;
    source_file source;
    std::string why;
    if (name == "-") {
      shown = view_scan(any_bytes, c, read_standard_input, nullptr, name, write_to_output, out, &left);
    } else if (open_source(name, use_to_read, &source, &why)) {
      report_left_copies("view", name, source.target);
      shown = within(name, view_scan(any_bytes, c, read_source, &source, name, write_to_output, out, &left));
      close_source(&source);
    } else {
      shown = within(name, error(why));
    }
    if (out->failed) break;
    // A file that cannot be shown is said, and the others are shown.
    if (failed(shown)) status = report_failure(within("view", shown));
  }
  out_flush(out);
  unbind_module(&module);
  if (status != exit_done) return failed_with(status, "");
  return failed_with(left > 0 ? exit_failed : exit_done, "");
}

}  // namespace

const command view_command = {"view", view_help, run_view};
