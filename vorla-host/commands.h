// The commands of vorla-host, one file each, and what they share. A command
// reads its own options (options.h) and returns how it ended (failure.h):
// the exit status and, when the run stops on a failure, what failed.
#ifndef VORLA_HOST_COMMANDS_H
#define VORLA_HOST_COMMANDS_H

#include <string>
#include <vector>

#include "binding.h"
#include "failure.h"
#include "secrets.h"
#include "streams.h"
#include "options.h"
#include "token_scan.h"

// command is one command of vorla-host: its name, its help (beside its
// options, in its own file), and what reads its arguments after the name and
// runs it, writing results to standard output.
struct command {
  const char* name;
  const char* help;
  failure (*run)(const command_args& args, output* out);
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

// The module's codec as view, seal and edit call it.
struct codec {
  vorla_codec_fn encode;
  vorla_codec_fn decode;
  vorla_free_fn release;
};

// open_module loads and binds the module at path (empty: the default one).
failure open_module(const std::string& path, bound_module* module);

// bind_codec opens the module and takes its encode and decode.
failure bind_codec(const std::string& path, bound_module* module, codec* c);

// view_scan writes what view shows of the bytes read from source: each
// token the module makes as its marked text, every other byte as it is. A
// token left as it is is reported under name and counted in *left. It fails
// when reading or the module failed.
failure view_scan(bool any_bytes, const codec& c, read_fn read, void* source, const std::string& name,
                  write_fn write, void* context, uint64_t* left);

// long_texts is what seal_scan does with a marked text longer than a token
// holds: refuse it (pointing to --cut where the command takes it) or cut it.
enum long_texts { long_texts_refused, long_texts_refused_cut_offered, long_texts_cut };

// seal_scan writes the bytes read from source with each marked text turned
// into the module's token, counting them in *sealed. It fails, naming the
// place, at the first marked text that cannot be sealed, a text that view
// (with any_bytes: view --bytes) would not show as a text among them.
failure seal_scan(long_texts long_ones, bool any_bytes, const codec& c, read_fn read, void* source,
                  const std::string& name, write_fn write, void* context, uint64_t* sealed);

// scan_outcome is how a scan by view or seal of name ('-': standard input)
// ended: the handler's failure (handler_error), or reading (error is the
// errno of the read) or writing.
failure scan_outcome(scan_result r, int error, const std::string& handler_error, const std::string& name);

// write_to_output is a write_fn into the output at context.
bool write_to_output(void* context, const char* bytes, size_t n);

// bounded_length is the length of the string at s, at most limit: a block a
// module returned is read no further than its terminator or its size.
size_t bounded_length(const char* s, size_t limit);

// edit_tag names the private folders of edit's copies of the file target
// (links resolved), so that one a crash left is found by the next run.
std::string edit_tag(const std::string& target);

// report_left_copies names, for command on the file at path (target: links
// resolved), the private copies that an edit of it which did not end (a
// crash, kill -9) left behind, holding its texts in the clear.
void report_left_copies(const char* command, const std::string& path, const std::string& target);

// file_as_it_was ends the failure of a command that leaves a file as it
// was, whatever stopped it.
constexpr const char file_as_it_was[] = "; the file is as it was";

// left_as_it_was is why, ended with file_as_it_was where there is a file.
std::string left_as_it_was(const std::string& why);

// null_result_text is why a run stops when a module's function (whose, as
// "the module's encode") returned no result.
std::string null_result_text(const std::string& whose);

// broken_tag_text is why an opening tag that no whole token follows is left.
std::string broken_tag_text(const found_token& t);

// text_too_long says that a text of length bytes is more than a token holds,
// and that --cut takes it where the command has that option (cut_offered).
std::string text_too_long(size_t length, bool cut_offered);

#endif
