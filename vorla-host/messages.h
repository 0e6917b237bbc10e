// How vorla-host puts what happened into words: a failure and its exit
// status, the verdict on a token, the counts and limits commands name.
#ifndef VORLA_HOST_MESSAGES_H
#define VORLA_HOST_MESSAGES_H

#include <stdint.h>

#include <string>

#include "failure.h"
#include "reports.h"
#include "token_scan.h"
#include "rewrite.h"

// place_text is "NAME:LINE:COLUMN", or NAME where there is no line.
std::string place_text(const std::string& name, uint64_t line, uint64_t column);

// failure_text is f in words: COMMAND: SUBJECT:LINE:COLUMN: WHAT: CAUSE THEN.
std::string failure_text(const failure& f);

// The exit statuses, the one table that exit_status ends with and every
// help says the meaning of: 0 done; 1 a check failed or the module failed a
// call; 2 it could not run (wrong arguments, unreadable input or unwritable
// output, a module that does not load or bind); 128 + N stopped by signal
// N, whatever else failed.
constexpr int exit_done = 0;
constexpr int exit_check = 1;
constexpr int exit_error = 2;
constexpr int exit_stop_base = 128;

// exit_status is the status that ends a run on f.
int exit_status(const failure& f);

// exit_words is what the statuses mean in one command's words, each null
// where the command never ends so; stops is said after "stopped by signal
// N" ("" for nothing), null where the command does not catch the signals.
struct exit_words {
  const char* done;
  const char* check;
  const char* error;
  const char* stops;
};

// exit_status_help is the help's paragraph of what the statuses mean, from
// the table and w, wrapped to the help's width.
std::string exit_status_help(const exit_words& w);

// reason_word is why a token failed its check in one word, as a program
// reads it: "form", "text", "control", "again"; "tag" an opening tag no
// token follows; "to" rekey's --to module's token already.
const char* reason_word(const failure& checked);

// outcome_word is how the scan of a file ended, in one word (file_tally).
const char* outcome_word(file_outcome outcome);

// left_or_stop is what a scan does with a token that check_token failed: a
// token invalid is counted in *left and reported under name at its place,
// as how_left ("shown as it is", "left as it is"), and the scan goes on;
// where the module failed, that failure stops it.
failure left_or_stop(const failure& checked, const report_sink& reports, const std::string& name,
                     const token_place& at, const char* how_left, uint64_t* left);

// report_broken_tag reports an opening tag that no whole token follows, and
// counts it in *left.
void report_broken_tag(const report_sink& reports, const std::string& name, const token_place& at,
                       const found_token& t, const char* how_left, uint64_t* left);

// broken_tag_text is why an opening tag that no whole token follows is left.
std::string broken_tag_text(const found_token& t);

// text_too_long says that a text of length bytes is more than a token holds,
// and that --cut takes it where the command has that option (cut_offered).
std::string text_too_long(size_t length, bool cut_offered);

// text_goes_on_text says why a mark (a token, for view: which) whose "]"
// is followed by t.continued_by cannot be taken: what follows can only go on
// with its text.
std::string text_goes_on_text(const found_token& t, const char* which);

// counted is "N token" or "N tokens".
std::string counted(uint64_t n, const char* one, const char* many);

#endif
