// The scan across files that view, seal and rekey drive.
#ifndef VORLA_HOST_FILE_SCAN_H
#define VORLA_HOST_FILE_SCAN_H

#include <stddef.h>

#include <string>
#include <vector>

#include "failure.h"
#include "system/files.h"
#include "reports.h"
#include "rewrite.h"
#include "streams.h"
#include "token_scan.h"

// A scan across files, which view, seal and rekey drive, each with its
// handler of tokens: every name in turn ('-' and no names at all: standard
// input to standard output), each file read (view) or rewritten in place
// (rewrite.h). A file that fails is reported, as it was, and the others are
// still taken.
struct file_scan {
  const char* done;     // what the command does to a file, said of it: "rekeyed", "sealed", "viewed"
  bool marks;           // the handler takes marked texts (seal)
  source_use use;       // use_to_read: files shown; else rewritten (or, to check, read as if)
  bool once_per_file;   // names of one file are taken once
  bool shows_nothing;   // use_to_read: nothing is written, only reported (view --check)
  // use_to_read: where set, what is shown goes through it to out (view's
  // screen form), not as it is.
  failure (*show)(void* context, output* out, const char* bytes, size_t n);
  bool stream_failure_ends_run;  // a failure on standard input ends the run
  token_handler handle;
  void* context;
  // Called before and after each name: begin_file with the file's counts,
  // which the handlers count into until its end; end_file with them, the
  // outcome and the failure that say how it ended. A failure of the
  // handler's ends that file, or the run where it is the module's and
  // module_failure_ends_run (it fails for every file).
  void (*begin_file)(void* context, const std::string& name, file_counts* counts);
  void (*end_file)(void* context, const std::string& name, file_outcome outcome, const failure& f,
                   const file_counts& counts);
  bool module_failure_ends_run;
  bool summary_says_stop;  // a stop by a signal is said by the command's summary
};

// scan_with is a scan that does done to each file with these handlers, reads
// its files and goes on after any failure; the command sets what differs.
inline file_scan scan_with(const char* done, token_handler handle,
                           void (*begin_file)(void*, const std::string&, file_counts*),
                           void (*end_file)(void*, const std::string&, file_outcome, const failure&,
                                            const file_counts&),
                           void* context) {
  file_scan scan{};
  scan.done = done;
  scan.use = use_to_read;
  scan.handle = handle;
  scan.context = context;
  scan.begin_file = begin_file;
  scan.end_file = end_file;
  return scan;
}

// first_names gives, for each of names, the first of them that names the
// same file (itself where none before it does): a file given under several
// names, links or paths, is taken once. '-' and a name that is no file are
// each their own.
std::vector<size_t> first_names(const std::vector<std::string>& names);

// scan_files runs scan over names. It gives the weightiest kind of failure
// it reported (failure_none: none), and ends the run at a stop signal.
failure_kind scan_files(const std::vector<std::string>& names, const file_scan& scan, output* out,
                        const report_sink& reports);

// write_to_output is a write_fn into the output at context.
failure write_to_output(void* context, const char* bytes, size_t n);

// write_nothing is a write_fn that drops what it is given: --check.
failure write_nothing(void* context, const char* bytes, size_t n);

// file_as_it_was ends the failure of a command that leaves a file as it
// was, whatever stopped it.
constexpr const char file_as_it_was[] = "; the file is as it was";

// as_it_was is f followed by file_as_it_was, but for a file that is not
// there, of which nothing is as it was.
failure as_it_was(failure f);

#endif
