// The commands of vorla-host, one file each, and what they share. A command
// reads its own options (options.h), says what it does as it goes through
// the sink it is given (reports.h) and returns how it ended (failure.h).
#ifndef VORLA_HOST_COMMANDS_H
#define VORLA_HOST_COMMANDS_H

#include <string>
#include <vector>

#include "binding.h"
#include "failure.h"
#include "files.h"
#include "options.h"
#include "reports.h"
#include "rewrite.h"
#include "secrets.h"
#include "streams.h"
#include "token_scan.h"
#include "verify.h"

// command is one command of vorla-host: its name, its help (beside its
// options, in its own file), and what reads its arguments after the name and
// runs it, writing results to standard output.
struct command {
  const char* name;
  const char* help;
  failure (*run)(const command_args& args, output* out, const report_sink& reports);
};

extern const command info_command;
extern const command encode_command;
extern const command decode_command;
extern const command verify_command;
extern const command call_command;
extern const command rekey_command;
extern const command view_command;
extern const command seal_command;
extern const command edit_command;

// codec is the module's encode and decode, and what releases their results.
struct codec {
  vorla_codec_fn encode;
  vorla_codec_fn decode;
  vorla_free_fn release;
};

// open_module loads and binds the module at path (empty: the default one).
failure open_module(const std::string& path, bound_module* module);

// bind_codec opens the module and takes its encode and decode (decode only
// where with_decode).
failure bind_codec(const std::string& path, bound_module* module, codec* c, bool with_decode = true);

// module_returned_null is the failure of a module's function (whose: "the
// module's encode") that returned no result, whichever command called it.
failure module_returned_null(const std::string& whose);

// check_verdict is what a command does with a token that check_token
// passed or failed. It counts a token left in *left and reports it under
// name at its place, as how_left ("shown as it is", "left as it is"), and
// gives false with *stop set where the module failed (whose: "the module's",
// "the --from module's").
bool check_verdict(token_verdict verdict, const std::string& fault, const std::string& whose,
                   const report_sink& reports, const std::string& name, const token_place& at,
                   const char* how_left, uint64_t* left, failure* stop);

// report_broken_tag reports an opening tag that no whole token follows, and
// counts it in *left.
void report_broken_tag(const report_sink& reports, const std::string& name, const token_place& at,
                       const found_token& t, const char* how_left, uint64_t* left);

// A scan across files, which view, seal and rekey drive, each with its
// handler of tokens: every name in turn ('-' and no names at all: standard
// input to standard output), each file read (view) or rewritten in place
// (rewrite.h). A file that fails is reported, as it was, and the others are
// still taken.
struct file_scan {
  const char* command;  // in front of what is reported
  bool marks;           // the handler takes marked texts (seal)
  source_use use;       // use_to_read: files shown; else rewritten (or, to check, read as if)
  bool once_per_file;   // names of one file are taken once
  bool stream_failure_ends_run;  // a failure on standard input ends the run
  token_handler handle;
  void* context;
  // Called before and after each name; the outcome says how it ended.
  void (*begin_file)(void* context, const std::string& name);
  void (*end_file)(void* context, const std::string& name, file_outcome outcome);
  // Set by the handler where it stops the scan: the failure of the file at
  // hand. It ends the run (stop_ends_run: the module failed, for every file)
  // or that file.
  failure* stop;
  bool stop_ends_run;
  bool summary_says_stop;  // a stop by a signal is said by the command's summary
  // What the handlers keep of the file at hand (plain bytes): the end of a
  // file whose replacement waits to be committed with others' is told
  // later, with this as it was at the file's end.
  void* file_state;
  size_t file_state_size;
};

// scan_with is a scan by command with these handlers that reads its files
// and goes on after any failure; the command sets what differs.
inline file_scan scan_with(const char* command, token_handler handle, void (*begin_file)(void*, const std::string&),
                           void (*end_file)(void*, const std::string&, file_outcome), void* context,
                           failure* stop) {
  file_scan scan{};
  scan.command = command;
  scan.use = use_to_read;
  scan.handle = handle;
  scan.context = context;
  scan.begin_file = begin_file;
  scan.end_file = end_file;
  scan.stop = stop;
  return scan;
}

// scan_files runs scan over names. It gives the weightiest kind of failure
// it reported (failure_none: none), and ends the run at a stop signal.
failure_kind scan_files(const std::vector<std::string>& names, const file_scan& scan, output* out,
                        const report_sink& reports);

// view_scan writes what view shows of the bytes read from source: each
// token the module makes as its marked text, every other byte as it is. A
// token left as it is is reported under name and counted in *left. It fails
// when reading or the module failed.
failure view_scan(bool any_bytes, const codec& c, read_fn read, void* source, const std::string& name,
                  write_fn write, void* context, const report_sink& reports, uint64_t* left);

// long_texts is what seal_scan does with a marked text longer than a token
// holds: refuse it (pointing to --cut where the command takes it) or cut it.
enum long_texts { long_texts_refused, long_texts_refused_cut_offered, long_texts_cut };

// seal_scan writes the bytes read from source with each marked text turned
// into the module's token, counting them in *sealed. It fails, naming the
// place, at the first marked text that cannot be sealed, a text that view
// (with any_bytes: view --bytes) would not show as a text among them.
failure seal_scan(long_texts long_ones, bool any_bytes, const codec& c, read_fn read, void* source,
                  const std::string& name, write_fn write, void* context, const report_sink& reports,
                  uint64_t* sealed);

// write_to_output is a write_fn into the output at context.
bool write_to_output(void* context, const char* bytes, size_t n);

// write_nothing is a write_fn that drops what it is given: --check.
bool write_nothing(void* context, const char* bytes, size_t n);

// bounded_length is the length of the string at s, at most limit: a block a
// module returned is read no further than its terminator or its size.
size_t bounded_length(const char* s, size_t limit);

// edit_tag names the private folders of edit's copies of the file target
// (links resolved), so that one a crash left is found by the next run.
std::string edit_tag(const std::string& target);

// report_left_copies names, for command on the file at path (target: links
// resolved), the private copies that an edit of it which did not end (a
// crash, kill -9) left behind, holding its texts in the clear.
void report_left_copies(const report_sink& reports, const char* command, const std::string& path,
                        const std::string& target);

// file_as_it_was ends the failure of a command that leaves a file as it
// was, whatever stopped it.
constexpr const char file_as_it_was[] = "; the file is as it was";

// as_it_was is f followed by file_as_it_was, but for a file that is not
// there, of which nothing is as it was.
failure as_it_was(failure f);

// broken_tag_text is why an opening tag that no whole token follows is left.
std::string broken_tag_text(const found_token& t);

// text_too_long says that a text of length bytes is more than a token holds,
// and that --cut takes it where the command has that option (cut_offered).
std::string text_too_long(size_t length, bool cut_offered);

// counted is "N token" or "N tokens".
std::string counted(uint64_t n, const char* one, const char* many);

#endif
