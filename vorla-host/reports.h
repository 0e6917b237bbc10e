// What a command says on standard error while it runs, beside its outcome:
// a token it left and where, a file it changed, a summary, progress. Each
// report is written when it is made, not held, so a run over large files
// reports as it goes in bounded memory. They are defined in main.cpp, which
// alone writes to standard error; a report that cannot be written makes the
// run fail (exit status 2), as a lost result does.
#ifndef VORLA_HOST_REPORTS_H
#define VORLA_HOST_REPORTS_H

#include <string>

#include "failure.h"
#include "token_scan.h"

// report writes one line "vorla-host: line".
void report(const std::string& line);

// report_failure reports a failure the run goes on after; it gives the
// failure's status.
int report_failure(const failure& f);

// report_at writes "NAME:LINE:COLUMN: why", the place of a token in a file
// or stream ('-').
void report_at(const std::string& name, const token_place& at, const std::string& why);

// report_progress shows line where the next report overwrites it: on a
// terminal, a line that runs while a long job works.
void report_progress(const std::string& line);

// end_progress takes a progress line off the screen.
void end_progress();

#endif
