// vorla-host seal: every marked text "[sx01:TEXT]" becomes the module's token
// of TEXT, in place with every guarantee of rekey, or as a filter; the
// inverse of view.
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "commands.h"
#include "token_form.h"
#include "module.h"
#include "messages.h"
#include "file_scan.h"
#include "marks.h"
#include "binding.h"
#include "secrets.h"
#include "token_scan.h"
#include "system/files.h"
#include "system/stop.h"
#include "reports.h"
#include "rewrite.h"
#include "text_forms.h"
#include "verify.h"

namespace {

struct seal_run {
  long_texts long_ones;
  bool any_bytes;
  codec c;
  const report_sink* reports;
  std::string name;   // of the file at hand, '-' for standard input
  file_counts* file;  // the file at hand's: changed are the marked texts sealed
  clear_text text;    // the mark at hand's
  write_fn write;
  void* write_context;
  // The files changed, for the summary.
  uint64_t total;
  std::vector<std::string> changed;
};

// fail_at is why the file at hand cannot be sealed, at the mark's place.
failure fail_at(seal_run* run, const token_place& at, failure f) {
  return at_place(run->name, at.line, at.column, f);
}

failure fail_at(seal_run* run, const token_place& at, const std::string& why) {
  return fail_at(run, at, fail(failure_input, why));
}

// plain_text says whether text is printable ASCII all through, as the most
// of texts are, which view always shows.
bool plain_text(const clear_text& text) {
  size_t plain = 0;
  while (plain < text.held && is_plain_text_byte(static_cast<unsigned char>(text.bytes[plain]))) plain++;
  return plain == text.length;
}

// shown_check: whether view (view --bytes with any_bytes) would show text, no
// plain text, as a text once sealed, by the check it makes of a decoded
// block; a failure of the input, saying why not (a control byte, bytes that
// are not UTF-8).
failure shown_check(const clear_text& text, bool any_bytes) {
  unsigned char block[decode_result_size] = {0};
  const size_t n = text.length < text_limit ? text.length : text_limit;
  memcpy(block, text.bytes, n);
  const bool shown = !failed(result_text_check(block, decode_result_size, any_bytes));
  wipe_bytes(block, sizeof block);
  if (shown) return succeeded();
  std::string why = "view would not show this text";
  for (size_t i = 0; i < n; i++) {
    const unsigned char c = static_cast<unsigned char>(text.bytes[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7f) {
      char hex[8];
      snprintf(hex, sizeof hex, "0x%02x", c);
      return fail(failure_input,
                  why + ": control byte " + hex + " at byte " + std::to_string(i + 1) +
                      (any_bytes ? " in a text of more than " + std::to_string(text_limit - padding_evidence) +
                                       " bytes, which view --bytes cannot tell from another key's"
                                 : "; with --bytes it is sealed, if it is at most " +
                                       std::to_string(text_limit - padding_evidence) +
                                       " bytes, and view --bytes shows it"));
    }
  }
  return fail(failure_input, why + ": bytes that are not UTF-8; with --bytes it is sealed, and view --bytes shows it");
}

failure on_mark(void* context, found_token* t, const token_place& at) {
  seal_run* run = static_cast<seal_run*>(context);
  if (t->literal) {
    append_mark_opener(&t->replacement, *t, t->literal_escapes - 1);  // as view found it
    return succeeded();
  }
  if (!t->marked) return succeeded();  // tokens, and tags of no token, are not seal's
  if (t->stray_bracket) {
    // Most likely a text with a "]" in it, which the first "]" would cut,
    // leaving the rest in the clear: refused, not sealed in half.
    return fail_at(run, at,
                   "a ']' follows the marked text on its line, with no '[' before it: the text would end at its "
                   "first ']' and the rest stay in the clear; if the ']' is part of the text, write it as \\x5d");
  }
  if (t->text_continues) {
    return fail_at(run, at, text_goes_on_text(*t, "marked text") + ": the text would end at that ']' and the rest "
                                                                    "stay in the clear; if the ']' is part of the "
                                                                    "text, write it as \\x5d");
  }
  if (t->fault != nullptr) return fail_at(run, at, std::string("a marked text that does not end: ") + t->fault);
  failure read = read_escaped(t->mark.data(), t->mark.size(), &run->text);
  if (failed(read)) return fail_at(run, at, "the marked text is not in the escaped form: " + form_fault_text(read));
  if (run->text.length > text_limit && run->long_ones != long_texts_cut) {
    return fail_at(run, at, text_too_long(run->text.length, run->long_ones == long_texts_refused_cut_offered));
  }
  if (!plain_text(run->text)) {
    const failure shown = shown_check(run->text, run->any_bytes);
    if (failed(shown)) return fail_at(run, at, shown);
  }
  char* token = run->c.encode(run->text.c_str());
  if (token == nullptr) return fail_at(run, at, module_returned_null("the module's encode"));
  const size_t made = strnlen(token, encode_result_size);
  const bool formed = made < encode_result_size && token_formed(token);
  if (!formed) {
    run->c.release(token);
    return fail_at(run, at, fail(failure_binding, "the module's encode makes no token"));
  }
  t->replacement.clear();
  if (!t->escaped_slashes) {
    t->replacement.assign(token, made);
  } else {
    // Each "/" as the mark says: in the forms it lists where they fit the
    // token (its text unchanged), else all "\/" after "[sx01/".
    const bool listed = !t->slash_forms.empty() && size_t(std::count(token, token + made, '/')) == t->slash_forms.size();
    size_t slash = 0;
    for (size_t i = 0; i < made; i++) {
      const char c = token[i];
      if (c == '/' && (!listed || t->slash_forms[slash] == '1')) t->replacement += '\\';
      if (c == '/') slash++;
      t->replacement += c;
    }
  }
  run->c.release(token);
  run->file->changed++;
  return succeeded();
}

void begin_file(void* context, const std::string& name, file_counts* counts) {
  seal_run* run = static_cast<seal_run*>(context);
  run->name = name;
  run->file = counts;
}

void end_file(void* context, const std::string& name, file_outcome outcome, const failure&,
              const file_counts& file) {
  seal_run* run = static_cast<seal_run*>(context);
  run->total += file.changed;
  if (outcome == file_replaced) run->changed.push_back(name + " (" + counted(file.changed, "token)", "tokens)"));
}

}  // namespace

failure seal_scan(long_texts long_ones, bool any_bytes, const codec& c, read_fn read, void* source,
                  const std::string& name, write_fn write, void* context, const report_sink& reports,
                  uint64_t* sealed) {
  file_counts counts{};
  seal_run run{long_ones, any_bytes, c, &reports, name, &counts, {}, write, context, 0, {}};
  failure f = scan_tokens(read, source, on_mark, pass_to_writer<seal_run>, &run, true);
  *sealed += counts.changed;
  return f;
}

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
  seal_run run{cut ? long_texts_cut : long_texts_refused_cut_offered, any_bytes, {}, &reports, "", nullptr, {},
               nullptr, nullptr, 0, {}};
  bound_module module;
  f = bind_codec(line.module_path, &module, &run.c);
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
