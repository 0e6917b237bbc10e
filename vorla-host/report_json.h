// vorla-host --report json: what a command reports on standard error, one
// JSON object a line, for a program to read in place of the words. Each
// has "report": "token" (a token or mark left, with file, line, column,
// reason and why), "file" (how a file ended, and its counts), "failure"
// (kind, file, text), "note" (text), and last "end" (the exit status): a
// run without its "end" did not end by itself.
#ifndef VORLA_HOST_REPORT_JSON_H
#define VORLA_HOST_REPORT_JSON_H

#include <string>

#include "reports.h"

// json_string is bytes as a JSON string, quoted (append_json_string): a byte that is no part of
// UTF-8 as \udcXX (XX its value), the form Python's surrogateescape reads
// back as that byte, so that a name of any bytes comes back as it was.
std::string json_string(const std::string& bytes);

// json_sink is the sink whose each report is a line given to write; one
// at a time, as a run has one standard error.
report_sink json_sink(void (*write)(const std::string& line));

// json_end is the last line of a run.
std::string json_end(int status);

#endif
