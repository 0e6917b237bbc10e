// Marked texts: view's handler, which shows each token as its mark, seal's,
// which seals each mark back, the scans of a stream edit runs them in, and
// the near misses of a mark.
#include "marks.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "messages.h"
#include "plugin/bind.h"
#include "text_forms.h"
#include "token_form.h"
#include "verify.h"

failure view_token(void* context, found_token* t, const token_place& at) {
  view_marks* run = static_cast<view_marks*>(context);
  if (t->literal) {
    // The file's own "[sx01:", shown with one more backslash: seal gives it
    // back as it was, not as a mark.
    if (t->literal_escapes == literal_escapes_most) {
      return at_place(run->name, at.line, at.column,
                      fail(failure_input, "\"" VORLA_TOKEN_TAG "\" and " + std::to_string(literal_escapes_most) +
                                              " backslashes: more than view can show so that seal gives them back"));
    }
    append_mark_opener(&t->replacement, *t, t->literal_escapes + 1);
    return succeeded();
  }
  if (t->fault != nullptr) {
    report_broken_tag(*run->reports, run->name, at, *t, "shown as it is", &run->file->left);
    return succeeded();
  }
  failure checked = check_token(t->token, run->c, "the module's", run->any_bytes, &run->text, t->formed);
  if (failed(checked)) {
    checked = left_or_stop(checked, *run->reports, run->name, at, "shown as it is", &run->file->left);
    return checked;
  }
  if (t->stray_bracket) {
    // The mark view would show is what seal refuses: view | seal would not
    // give the file back. A token shown as it is stays a token.
    return at_place(run->name, at.line, at.column,
                    fail(failure_input, "a ']' follows the token on its line, with no '[' before it: seal would "
                                        "refuse the marked text view shows for it"));
  }
  if (t->text_continues) {
    return at_place(run->name, at.line, at.column,
                    fail(failure_input, text_goes_on_text(*t, "token") +
                                            ": seal would refuse the marked text view shows for it"));
  }
  // Room for the longest marked text first (a form for each slash of the
  // token too): a string that grows leaves copies of the text behind.
  t->replacement.reserve(sizeof VORLA_TOKEN_TAG "/:]" + token_length + escaped_size_most(text_limit));
  // Slashes written some one way, some the other: the mark says which, so
  // that seal gives the token back byte for byte; all one way, "/:" or ":".
  const bool mixed = t->slash_forms.find('0') != std::string::npos && t->slash_forms.find('1') != std::string::npos;
  if (!mixed) t->slash_forms.clear();
  append_mark_opener(&t->replacement, *t, 0);
  append_marked(&t->replacement, run->text.bytes, run->text.held, t->form != form_bytes);
  t->replacement += "]";
  run->file->changed++;
  return checked;
}

namespace {

// fail_at is why the file at hand cannot be sealed, at the mark's place.
failure fail_at(seal_marks* run, const token_place& at, failure f) {
  return at_place(run->name, at.line, at.column, f);
}

failure fail_at(seal_marks* run, const token_place& at, const std::string& why) {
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

}  // namespace

failure seal_mark(void* context, found_token* t, const token_place& at) {
  seal_marks* run = static_cast<seal_marks*>(context);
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

namespace {

// A scan of a stream by one of the handlers: the handler's record, and the
// writer the bytes go to.
template <typename Marks>
struct marks_pass {
  Marks marks;
  write_fn write;
  void* write_context;
};

template <typename Marks>
failure pass_bytes(void* context, const char* bytes, size_t n) {
  marks_pass<Marks>* pass = static_cast<marks_pass<Marks>*>(context);
  return pass->write(pass->write_context, bytes, n);
}

failure pass_view(void* context, found_token* t, const token_place& at) {
  return view_token(&static_cast<marks_pass<view_marks>*>(context)->marks, t, at);
}

failure pass_seal(void* context, found_token* t, const token_place& at) {
  return seal_mark(&static_cast<marks_pass<seal_marks>*>(context)->marks, t, at);
}

}  // namespace

failure view_scan(bool any_bytes, const codec& c, read_fn read, void* source, const std::string& name,
                  write_fn write, void* context, const report_sink& reports, uint64_t* left) {
  file_counts counts{};
  marks_pass<view_marks> pass{{any_bytes, c, &reports, name, &counts, {}}, write, context};
  failure f = scan_tokens(read, source, pass_view, pass_bytes<view_marks>, &pass, false);
  *left += counts.left;
  return f;
}

failure seal_scan(long_texts long_ones, bool any_bytes, const codec& c, read_fn read, void* source,
                  const std::string& name, write_fn write, void* context, const report_sink& reports,
                  uint64_t* sealed) {
  file_counts counts{};
  marks_pass<seal_marks> pass{{long_ones, any_bytes, c, &reports, name, &counts, {}}, write, context};
  failure f = scan_tokens(read, source, pass_seal, pass_bytes<seal_marks>, &pass, true);
  *sealed += counts.changed;
  return f;
}

std::vector<near_mark> near_marks(const std::string& bytes) {
  std::vector<near_mark> found;
  token_place at{0, 1, 1};
  size_t counted = 0;  // bytes whose lines at has counted
  const char* p = bytes.data();
  for (size_t i = tag_length; (i = bytes.find(':', i)) != std::string::npos; i++) {
    const size_t from = i - tag_length;
    size_t off = 0;
    for (size_t k = 0; k < tag_length; k++) off += p[from + k] != token_tag[k];
    if (off != 1) continue;
    for (; counted < from; counted++) {
      at.column = p[counted] == '\n' ? 1 : at.column + 1;
      at.line += p[counted] == '\n';
    }
    at.offset = from;
    found.push_back({at, bytes.substr(from, tag_length + 1)});
  }
  return found;
}
