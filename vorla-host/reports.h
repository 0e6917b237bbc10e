// What a command says on standard error while it runs, beside its outcome:
// a token it left and where, a file it changed, a failure it goes on after,
// a summary, progress. A command is handed a sink for them and hands it down
// to what reports for it; main's sink formats and writes each one as it is
// made, not held, so a run over large files reports as it goes in bounded
// memory. A report that cannot be written makes the run fail (exit status
// 2), as a lost result does.
#ifndef VORLA_HOST_REPORTS_H
#define VORLA_HOST_REPORTS_H

#include <stdint.h>

#include <string>

#include "failure.h"
#include "found_token.h"

// file_tally is how one file or stream ended and its counts, for a reader
// that is a program (--report json); the text sink leaves it to the
// command's summary.
struct file_tally {
  const char* outcome;    // "replaced", "unchanged", "checked", "streamed", "shown", "failed", "missing"
  const char* done_name;  // what done counts: "rekeyed", "sealed", "shown"
  uint64_t done;
  uint64_t left;      // tokens left (or shown) as they are
  uint64_t under_to;  // rekey: of those, the --to module's already
};

// file_counts is what a command's handlers count of one file: its tokens
// changed (rekeyed, sealed), left as they are, and of those the --to
// module's already. The scan keeps each file's own and hands them back with
// its end, however much later that end is told.
struct file_counts {
  uint64_t changed;
  uint64_t left;
  uint64_t under_to;
};

struct report_sink {
  void* context;
  // note: one line of its own, "vorla-host: line".
  void (*note)(void* context, const std::string& line);
  // at: "NAME:LINE:COLUMN: why", of a token (or mark) in a file or stream;
  // reason is why in one word, for a program (reason_word).
  void (*at)(void* context, const std::string& name, const token_place& place, const char* reason,
             const std::string& why);
  // failed: a failure the run goes on after, written as main writes the one
  // it ends on.
  void (*failed)(void* context, const failure& f);
  // progress: a line that the next report overwrites, on a terminal; empty
  // takes it off the screen.
  void (*progress)(void* context, const std::string& line);
  void (*tally)(void* context, const std::string& name, const file_tally& t);
  // The command whose sink it is, named in front of each note and progress
  // line; null: none.
  const char* command = nullptr;
};

// in_own_words is line as the sink's command says it: "rekey: line".
inline std::string in_own_words(const report_sink& sink, const std::string& line) {
  return sink.command != nullptr ? std::string(sink.command) + ": " + line : line;
}

inline void report(const report_sink& sink, const std::string& line) {
  sink.note(sink.context, in_own_words(sink, line));
}

inline void report_at(const report_sink& sink, const std::string& name, const token_place& place,
                      const char* reason, const std::string& why) {
  sink.at(sink.context, name, place, reason, why);
}

inline void report_tally(const report_sink& sink, const std::string& name, const file_tally& t) {
  sink.tally(sink.context, name, t);
}

// report_failure says f, as the sink's command's, and gives its kind, for a
// run that goes on.
inline failure_kind report_failure(const report_sink& sink, const failure& f) {
  if (failed(f) && !f.said) sink.failed(sink.context, sink.command != nullptr ? in_command(sink.command, f) : f);
  return f.kind;
}

inline void report_progress(const report_sink& sink, const std::string& line) {
  sink.progress(sink.context, in_own_words(sink, line));
}

inline void end_progress(const report_sink& sink) { sink.progress(sink.context, ""); }

#endif
