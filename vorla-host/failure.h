// How a step of vorla-host went wrong, or that it did not: one value that
// every layer returns. It carries what kind of failure it is, where it
// happened and the system's cause as data; each layer above puts in what it
// knows (the command, the file, the place in it). main alone turns it into
// words and an exit status, so one event reads the same from every command.
#ifndef VORLA_HOST_FAILURE_H
#define VORLA_HOST_FAILURE_H

#include <stdint.h>

#include <memory>
#include <string>
#include <utility>

// failure_kind is what failed, in order of weight: a run that meets several
// ends with the weightiest. main gives each its exit status.
enum failure_kind {
  failure_none,     // nothing failed
  failure_check,    // a check failed: a token invalid or left as it is, a record unfit
  failure_module,   // the module failed a call: no result, or no token
  failure_usage,    // wrong arguments
  failure_input,    // input that cannot be read, or is not in the form asked for
  failure_output,   // output that cannot be written
  failure_file,     // a file refused, unreadable, or not replaced
  failure_binding,  // a module that does not load or bind
  failure_stopped,  // a stop signal came
};

// failure_reason is what code above must tell apart to decide what to do
// next, where the kind does not: tested, never the words.
enum failure_reason {
  reason_none,
  reason_not_found,          // nothing has the name
  reason_changed_meanwhile,  // another program changed the file being rewritten
  reason_not_replaced,       // the new content is whole, but could not take the file's name
  reason_name_taken,         // a name to be given is another file's already
  reason_locked,             // another process holds a lock that keeps this one out
  // Why a token failed the strict check (failure_check):
  reason_token_form,     // not of the form encode makes
  reason_token_text,     // decodes to no text: another key's, or damaged
  reason_token_control,  // decodes to a text with control bytes, which --bytes takes
  reason_token_again,    // its text encodes to another token
};

// system_cause is the system's own reason: an errno value or, on Windows, a
// system error code. Zero: none.
struct system_cause {
  int number = 0;
  bool windows = false;
};

// failure_words is what a failure says, as main writes it:
//   COMMAND: SUBJECT:LINE:COLUMN: WHAT: CAUSE THEN
// each part only where there is one.
struct failure_words {
  std::string command;  // the command it befell
  std::string subject;  // the file, stream ('-'), argument or option it concerns
  std::string what;     // what failed
  std::string then;     // after the cause: what it leaves, what to do ("; the file is as it was")
};

// failure is how a step ended. Its words are out of line: a step that did
// not fail, as most do not, costs a few stores, and every token a scan
// hands on is such a step.
struct failure {
  failure_kind kind = failure_none;
  uint64_t line = 0;  // its place in the subject, from 1; 0: none
  uint64_t column = 0;
  system_cause cause;
  failure_reason reason = reason_none;
  int signal = 0;     // the stop signal that came, if one did: the run's status is the stop's
  bool said = false;  // told as the run went on: main says nothing more
  std::unique_ptr<failure_words> words;  // null: none (nothing failed, or said already)

  failure() noexcept {}
  failure(failure&&) noexcept = default;
  failure& operator=(failure&&) noexcept = default;
  failure(const failure& o)
      : kind(o.kind), line(o.line), column(o.column), cause(o.cause), reason(o.reason), signal(o.signal),
        said(o.said), words(o.words ? new failure_words(*o.words) : nullptr) {}
  failure& operator=(const failure& o) {
    if (this != &o) *this = failure(o);
    return *this;
  }
};

// words_of is f's words, made where it has none, to be written.
inline failure_words& words_of(failure* f) {
  if (!f->words) f->words.reset(new failure_words);
  return *f->words;
}

// The parts of f's words; empty where it has none.
inline const failure_words& said_by(const failure& f) {
  static const failure_words none;
  return f.words ? *f.words : none;
}
inline const std::string& what_of(const failure& f) { return said_by(f).what; }

inline failure succeeded() { return failure(); }

inline bool failed(const failure& f) { return f.kind != failure_none; }

// fail is a failure of kind: what failed, the system's cause behind it if
// any, and what follows it.
inline failure fail(failure_kind kind, std::string what, system_cause cause = {}, std::string then = "") {
  failure f;
  f.kind = kind;
  failure_words& w = words_of(&f);
  w.what = std::move(what);
  w.then = std::move(then);
  f.cause = cause;
  return f;
}

// errno_cause is errno value n as a cause.
inline system_cause errno_cause(int n) { return system_cause{n, false}; }

// ended_with is how a run ends that said each of its failures as it went:
// the weightiest kind it met, nothing more to say.
inline failure ended_with(failure_kind kind) {
  failure f;
  f.kind = kind;
  f.said = kind != failure_none;
  return f;
}

// stopped is a step that signal stopped, to be said where it was stopped
// ("stopped"); stopped_by is the end of a run that signal stopped, whose
// stop was said already or is said by the run's summary.
inline failure stopped(int signal) {
  failure f = fail(failure_stopped, "stopped");
  f.signal = signal;
  return f;
}

inline failure stopped_by(int signal) {
  failure f = ended_with(failure_stopped);
  f.signal = signal;
  return f;
}

// during_stop is a failure that a stop signal came during: said as it is,
// with the stop's exit status.
inline failure during_stop(int signal, failure f) {
  if (signal != 0) f.signal = signal;
  return f;
}

// module_failed says whether f is a failure of the module's: a call that
// gave no result, or a result of no use, as it would for every file.
inline bool module_failed(const failure& f) { return f.kind == failure_module || f.kind == failure_binding; }

inline failure_kind weightier(failure_kind a, failure_kind b) { return a > b ? a : b; }

// in_command names the command a failure befell, unless it names one.
inline failure in_command(const std::string& command, failure f) {
  if (failed(f) && said_by(f).command.empty()) words_of(&f).command = command;
  return f;
}

// about names what a failure concerns. Where it names something else
// already, that is the nearer subject, and this one goes in front of it.
inline failure about(const std::string& subject, failure f) {
  if (!failed(f) || said_by(f).subject == subject) return f;
  std::string& nearer = words_of(&f).subject;
  nearer = nearer.empty() ? subject : subject + ": " + nearer;
  return f;
}

// at_place is a failure at a line and column of subject.
inline failure at_place(const std::string& subject, uint64_t line, uint64_t column, failure f) {
  words_of(&f).subject = subject;
  f.line = line;
  f.column = column;
  return f;
}

// followed_by adds to what a failure is followed by.
inline failure followed_by(failure f, const std::string& then) {
  if (failed(f)) words_of(&f).then += then;
  return f;
}

#endif
