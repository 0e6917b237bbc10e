// The words of vorla-host's failures, verdicts and counts.
#include "messages.h"
#include "token_scan.h"

#include "plugin/bind.h"
#include "system/files.h"
#include "token_form.h"

// place_text is "NAME:LINE:COLUMN", or NAME where there is no line.
std::string place_text(const std::string& name, uint64_t line, uint64_t column) {
  if (line == 0) return name;
  return name + ":" + std::to_string(line) + ":" + std::to_string(column);
}

// failure_text is f in words: COMMAND: SUBJECT:LINE:COLUMN: WHAT: CAUSE THEN.
std::string failure_text(const failure& f) {
  std::string text;
  const failure_words& w = said_by(f);
  if (!w.command.empty()) text += w.command + ": ";
  if (!w.subject.empty()) text += place_text(w.subject, f.line, f.column) + ": ";
  text += w.what;
  if (f.cause.number != 0) text += ": " + cause_text(f.cause);
  return text + w.then;
}

int exit_status(const failure& f) {
  if (f.signal != 0) return exit_stop_base + f.signal;
  switch (f.kind) {
    case failure_none: return exit_done;
    case failure_check:
    case failure_module: return exit_check;
    case failure_usage:
    case failure_input:
    case failure_output:
    case failure_file:
    case failure_binding: return exit_error;
    case failure_stopped: return exit_stop_base + f.signal;
  }
  return exit_error;
}

std::string exit_status_help(const exit_words& w) {
  std::string text = "exit status:";
  const struct {
    int status;
    const char* words;
  } meanings[] = {{exit_done, w.done}, {exit_check, w.check}, {exit_error, w.error}};
  bool first = true;
  for (const auto& m : meanings) {
    if (m.words == nullptr) continue;
    text += std::string(first ? " " : "; ") + std::to_string(m.status) + " " + m.words;
    first = false;
  }
  if (w.stops != nullptr) {
    // "\x01": a space no line breaks at.
    text += "; " + std::to_string(exit_stop_base) + "\x01+\x01N stopped by signal N" + (w.stops[0] != '\0' ? " " : "") +
            w.stops;
  }
  text += ".";
  // Wrapped at the help's width, between words.
  constexpr size_t width = 78;
  std::string wrapped;
  size_t line = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    if (line > 0 && line + 1 + word.size() > width) {
      wrapped += "\n";
      line = 0;
    } else if (line > 0) {
      wrapped += " ";
      line++;
    }
    wrapped += word;
    line += word.size();
    at = end + 1;
  }
  for (char& c : wrapped) c = c == '\x01' ? ' ' : c;
  return "\n" + wrapped + "\n";
}
const char* reason_word(const failure& checked) {
  switch (checked.reason) {
    case reason_token_form: return "form";
    case reason_token_control: return "control";
    case reason_token_again: return "again";
    default: return "text";
  }
}

const char* outcome_word(file_outcome outcome) {
  switch (outcome) {
    case file_unchanged: return "unchanged";
    case file_replaced: return "replaced";
    case file_checked: return "checked";
    case file_streamed: return "streamed";
    case file_missing: return "missing";
    case file_held: return "held";
    case file_failed: break;
  }
  return "failed";
}

failure left_or_stop(const failure& checked, const report_sink& reports, const std::string& name,
                     const token_place& at, const char* how_left, uint64_t* left) {
  if (checked.kind != failure_check) return checked;
  ++*left;
  report_at(reports, name, at, reason_word(checked), std::string(how_left) + ": " + what_of(checked));
  return succeeded();
}

void report_broken_tag(const report_sink& reports, const std::string& name, const token_place& at,
                       const found_token& t, const char* how_left, uint64_t* left) {
  ++*left;
  report_at(reports, name, at, "tag", std::string(how_left) + ": " + broken_tag_text(t));
}

std::string broken_tag_text(const found_token& t) {
  return std::string("an opening tag " VORLA_TOKEN_TAG " that no whole token follows (") + t.fault +
         "): find the token it belongs to and mend it";
}

std::string text_too_long(size_t length, bool cut_offered) {
  return std::to_string(length) + " bytes, more than the " + std::to_string(text_limit) + " a token holds" +
         (cut_offered ? "; --cut takes the first " + std::to_string(text_limit) : "");
}

std::string counted(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string text_goes_on_text(const found_token& t, const char* which) {
  const unsigned char c = static_cast<unsigned char>(t.continued_by);
  char shown[16];
  snprintf(shown, sizeof shown, c >= 0x21 && c < 0x7f ? "'%c'" : "byte 0x%02x", c);
  return std::string("the ") + which + "'s ']' is followed by " + shown + ", which can only go on with its text";
}
