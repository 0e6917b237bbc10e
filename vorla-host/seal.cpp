// vorla-host seal: every marked text "[sx01:TEXT]" becomes the module's token
// of TEXT, in place with every guarantee of rekey, or as a filter; the
// inverse of view.
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "commands.h"
#include "files.h"
#include "reports.h"
#include "rewrite.h"
#include "text_forms.h"
#include "verify.h"

namespace {

struct seal_run {
  long_texts long_ones;
  bool any_bytes;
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

// unshown_text says why view (view --bytes with any_bytes) would not show
// text as a text once sealed, by the check it makes of a decoded block: a
// control byte, bytes that are not UTF-8. Empty when it would.
std::string unshown_text(const std::string& text, bool any_bytes) {
  // Printable ASCII, the most of texts, view always shows.
  bool printable = true;
  for (char c : text) printable = printable && ((c >= 0x20 && c < 0x7f) || c == '\t');
  if (printable) return "";
  unsigned char block[decode_result_size] = {0};
  const size_t n = text.size() < text_limit ? text.size() : text_limit;
  memcpy(block, text.data(), n);
  const bool shown = result_text_fault(block, decode_result_size, any_bytes).empty();
  wipe_bytes(block, sizeof block);
  if (shown) return "";
  std::string why = "view would not show this text";
  for (size_t i = 0; i < n; i++) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7f) {
      char hex[8];
      snprintf(hex, sizeof hex, "0x%02x", c);
      return why + ": control byte " + hex + " at byte " + std::to_string(i + 1) +
             (any_bytes ? " in a text of more than " + std::to_string(text_limit - padding_evidence) +
                              " bytes, which view --bytes cannot tell from another key's"
                        : "; with --bytes it is sealed, if it is at most " +
                              std::to_string(text_limit - padding_evidence) + " bytes, and view --bytes shows it");
    }
  }
  return why + ": bytes that are not UTF-8; with --bytes it is sealed, and view --bytes shows it";
}

bool on_mark(void* context, found_token* t, const token_place& at) {
  seal_run* run = static_cast<seal_run*>(context);
  if (t->literal) {
    append_mark_opener(&t->replacement, *t, t->literal_escapes - 1);  // as view found it
    return true;
  }
  if (!t->marked) return true;  // tokens, and tags of no token, are not seal's
  if (t->stray_bracket) {
    // Said, not refused: a file's own brackets may be so, and view | seal
    // gives back every file.
    report_at(run->name, at,
              std::string(t->fault) + ": sealed as it stands; if the ']' is part of the text, write it as \\x5d");
    return true;
  }
  if (t->fault != nullptr) return fail_at(run, at, std::string("a marked text that does not end: ") + t->fault);
  std::string why;
  if (!read_escaped(t->mark.data(), t->mark.size(), &run->text, &why)) {
    return fail_at(run, at, "the marked text is not in the escaped form: " + why);
  }
  if (run->text.size() > text_limit && run->long_ones != long_texts_cut) {
    return fail_at(run, at, text_too_long(run->text.size(), run->long_ones == long_texts_refused_cut_offered));
  }
  const std::string unshown = unshown_text(run->text, run->any_bytes);
  if (!unshown.empty()) return fail_at(run, at, unshown);
  char* token = run->c.encode(run->text.c_str());
  if (token == nullptr) {
    return fail_at(run, at, null_result_text("the module's encode"));
  }
  std::string made(token, strnlen(token, encode_result_size));
  run->c.release(token);
  if (!token_form_fault(made.c_str()).empty()) return fail_at(run, at, "the module's encode makes no token");
  t->replacement.clear();
  // Each "/" as the mark says: in the forms it lists where they fit the
  // token (its text unchanged), else all "\/" after "[sx01/".
  const bool listed = t->escaped_slashes && !t->slash_forms.empty() &&
                      size_t(std::count(made.begin(), made.end(), '/')) == t->slash_forms.size();
  size_t slash = 0;
  for (char c : made) {
    if (c == '/' && t->escaped_slashes && (!listed || t->slash_forms[slash] == '1')) t->replacement += '\\';
    if (c == '/') slash++;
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

failure seal_scan(long_texts long_ones, bool any_bytes, const codec& c, read_fn read, void* source,
                  const std::string& name, write_fn write, void* context, uint64_t* sealed) {
  seal_run run{long_ones, any_bytes, c, name, 0, "", "", write, context};
  int error_number = 0;
  scan_result r = scan_tokens(read, source, on_mark, pass_on, &run, true, &error_number);
  wipe_string(&run.text);
  *sealed += run.sealed;
  return scan_outcome(r, error_number, run.error, name);
}

namespace {

const char seal_help[] =
    "usage: vorla-host [--module PATH] seal [--check] [--cut] [--bytes] [FILE...]\n"
    "\n"
    "Turns every marked text \"[sx01:\" TEXT \"]\" (as 'view' writes them) into the\n"
    "module's token of TEXT, in each FILE in place, as 'rekey' rewrites a file\n"
    "(atomically, keeping what rekey keeps; a regular file with one name,\n"
    "locked, unchanged meanwhile), or with '-' or no FILE from\n"
    "standard input to standard output. Every other byte stays as it is. A\n"
    "marked text that is not in the escaped form, does not end, holds more\n"
    "than 32 bytes, or is no text that view would show (not UTF-8, control\n"
    "bytes) stops seal with exit status 2, naming its place; the file is then\n"
    "as it was. A file's own \"[sx01\\:\" (as view shows \"[sx01:\") loses a\n"
    "backslash.\n"
    "\n"
    "  --check  change nothing; say how many marked texts would be sealed\n"
    "  --cut    a text longer than 32 bytes gives the token of its first 32\n"
    "  --bytes  texts need not be UTF-8, as view --bytes shows them\n";

failure run_seal(const command_args& args, output* out) {
  bool check_only = false, cut = false, any_bytes = false;
  command_line line;
  failure f = read_options(
      args, {{nullptr, "--check", &check_only}, {nullptr, "--cut", &cut}, {nullptr, "--bytes", &any_bytes}}, {}, &line,
      out);
  const long_texts long_ones = cut ? long_texts_cut : long_texts_refused_cut_offered;
  if (failed(f) || line.answered) return f;
  const std::vector<std::string>& files = line.operands;
  bound_module module;
  codec c;
  f = bind_codec(line.module_path, &module, &c);
  if (failed(f)) return f;
  if (files.empty() && input_is_terminal()) {
    unbind_module(&module);
    return error("seal: no FILE given; '-' reads standard input");
  }
  catch_stop_signals();
  int status = exit_done;
  uint64_t total = 0;
  std::vector<std::string> changed;
  for (const std::string& name : files.empty() ? std::vector<std::string>{"-"} : files) {
    if (name == "-") {
      failure sealed = seal_scan(long_ones, any_bytes, c, read_standard_input, nullptr, name,
                                 check_only ? write_nothing : write_to_output, out, &total);
      if (failed(sealed)) {
        out_flush(out);
        status = report_failure(within("seal", sealed));
        break;
      }
      continue;
    }
    seal_run run{long_ones, any_bytes, c, name, 0, "", "", nullptr, nullptr};
    secrets_wiped wiped{{&run.text}};
    std::string why;
    rewrite_result r = rewrite_file("seal", name, true, check_only, on_mark, &run, &why);
    total += run.sealed;
    if (r == rewrite_failed || r == rewrite_stopped) {
      // The place of a marked text names the file; a file that failed
      // otherwise is named here.
      std::string cause = !run.error.empty() ? run.error : name + ": " + (r == rewrite_stopped ? "stopped" : why);
      status = report_failure(error("seal: " + left_as_it_was(cause)));
      if (stop_signal() != 0) break;
      continue;
    }
    if (r == rewrite_replaced) {
      changed.push_back(name + " (" + std::to_string(run.sealed) + (run.sealed == 1 ? " token)" : " tokens)"));
    }
  }
  out_flush(out);
  for (const std::string& ch : changed) report("seal: changed " + ch);
  if (check_only) report("seal: " + std::to_string(total) + " to seal (--check: nothing changed)");
  unbind_module(&module);
  if (stop_signal() != 0) return failed_with(128 + stop_signal(), "");
  return failed_with(status, "");
}

}  // namespace

const command seal_command = {"seal", seal_help, run_seal};
