// How a step of vorla-host went wrong, or that it did not: one value that
// every layer returns. It carries what kind of failure it is, where it
// happened and the system's cause as data; each layer above puts in what it
// knows (the command, the file, the place in it). main alone turns it into
// words and an exit status, so one event reads the same from every command.
#ifndef VORLA_HOST_FAILURE_H
#define VORLA_HOST_FAILURE_H

#include <stdint.h>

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
  // A handler or a write halted a scan; the one that halted it holds why,
  // and the scan's caller takes that failure in its place: never how a run
  // ends.
  failure_halted,
};

// failure_reason is what code above must tell apart to decide what to do
// next, where the kind does not: tested, never the words.
enum failure_reason {
  reason_none,
  reason_changed_meanwhile,  // another program changed the file being rewritten
  reason_not_replaced,       // the new content is whole, but could not take the file's name
  reason_name_taken,         // a name to be given is another file's already
  reason_locked,             // another process holds a lock that keeps this one out
};

// system_cause is the system's own reason: an errno value or, on Windows, a
// system error code. Zero: none.
struct system_cause {
  int number = 0;
  bool windows = false;
};

// failure reads, as main writes it:
//   COMMAND: SUBJECT:LINE:COLUMN: WHAT: CAUSE THEN
// each part only where there is one.
struct failure {
  failure_kind kind = failure_none;
  std::string command;  // the command it befell
  std::string subject;  // the file, stream ('-'), argument or option it concerns
  uint64_t line = 0;    // its place in subject, from 1; 0: none
  uint64_t column = 0;
  std::string what;     // what failed; empty with said
  system_cause cause;
  failure_reason reason = reason_none;
  std::string then;     // after the cause: what it leaves, what to do ("; the file is as it was")
  int signal = 0;       // the stop signal that came, if one did: the run's status is the stop's
  bool said = false;    // told as the run went on: main says nothing more
};

inline failure succeeded() { return failure{}; }

inline bool failed(const failure& f) { return f.kind != failure_none; }

// fail is a failure of kind: what failed, the system's cause behind it if
// any, and what follows it.
inline failure fail(failure_kind kind, std::string what, system_cause cause = {}, std::string then = "") {
  failure f{};
  f.kind = kind;
  f.what = std::move(what);
  f.cause = cause;
  f.then = std::move(then);
  return f;
}

// errno_cause is errno value n as a cause.
inline system_cause errno_cause(int n) { return system_cause{n, false}; }

// ended_with is how a run ends that said each of its failures as it went:
// the weightiest kind it met, nothing more to say.
inline failure ended_with(failure_kind kind) {
  failure f{};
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

inline failure_kind weightier(failure_kind a, failure_kind b) { return a > b ? a : b; }

// in_command names the command a failure befell, unless it names one.
inline failure in_command(const std::string& command, failure f) {
  if (failed(f) && f.command.empty()) f.command = command;
  return f;
}

// about names what a failure concerns. Where it names something else
// already, that is the nearer subject, and this one goes in front of it.
inline failure about(const std::string& subject, failure f) {
  if (!failed(f) || f.subject == subject) return f;
  f.subject = f.subject.empty() ? subject : subject + ": " + f.subject;
  return f;
}

// at_place is a failure at a line and column of subject.
inline failure at_place(const std::string& subject, uint64_t line, uint64_t column, failure f) {
  f.subject = subject;
  f.line = line;
  f.column = column;
  return f;
}

// followed_by adds to what a failure is followed by.
inline failure followed_by(failure f, const std::string& then) {
  if (failed(f)) f.then += then;
  return f;
}

#endif
