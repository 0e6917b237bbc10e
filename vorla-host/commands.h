// The commands of vorla-host. Each returns the exit status: 0 done, 1 a
// check failed or the module failed a call, 2 it could not run (wrong
// arguments, a module that does not load or bind, unreadable input or
// unwritable output).
#ifndef VORLA_HOST_COMMANDS_H
#define VORLA_HOST_COMMANDS_H

#include <string>
#include <vector>

#include "binding.h"
#include "lines.h"
#include "token_scan.h"

enum : int { exit_done = 0, exit_failed = 1, exit_error = 2 };

struct host_options {
  std::string module_path;  // empty: the module beside vorla-host
  bool hex;                 // encode: texts in hex; decode: the block in hex
  bool escaped;             // encode: texts in the escaped form decode prints
  bool cut;                 // encode, seal: a text past 32 bytes keeps its first 32
  bool prompt;              // encode: one text, typed twice at the terminal
  bool keep_on_error;       // edit: keep the edited copy when it cannot be sealed
  bool zero_terminated;     // records end in a zero byte, texts raw
  bool any_bytes;           // verify, rekey: texts need not be UTF-8
  bool quiet;               // verify: the summary only
  bool json;                // info: one JSON object
  bool check_only;          // rekey, seal: change nothing
  std::string from_path;    // rekey: the module whose tokens are read
  std::string to_path;      // rekey: the module whose tokens are written
  size_t literal_from;      // operands from this one on came after "--": texts, "-" too
};

// complain writes one line "vorla-host: message" to standard error.
void complain(const std::string& message);

// error_output_lost is true once a line to standard error could not be
// written: a run whose report is lost has not done its job.
bool error_output_lost();

int run_info(const host_options& options, output* out);
int run_encode(const host_options& options, const std::vector<std::string>& texts, output* out);
int run_decode(const host_options& options, const std::vector<std::string>& tokens, output* out);
int run_verify(const host_options& options, const std::vector<std::string>& tokens, output* out);
int run_call(const host_options& options, const std::vector<std::string>& operands, output* out);
int run_rekey(const host_options& options, const std::vector<std::string>& files, output* out);
int run_view(const host_options& options, const std::vector<std::string>& files, output* out);
int run_seal(const host_options& options, const std::vector<std::string>& files, output* out);
int run_edit(const host_options& options, const std::vector<std::string>& files, output* out);

// The module's codec as view, seal and edit call it.
struct codec {
  vorla_codec_fn encode;
  vorla_codec_fn decode;
  vorla_free_fn release;
};

// bind_codec opens the module and takes its encode and decode; on failure it
// complains and returns false.
bool bind_codec(const host_options& options, bound_module* module, codec* c);

// view_scan writes what view shows of the bytes read from source: each
// token the module makes as its marked text, every other byte as it is. A
// token left as it is is reported under name and counted in *left. False
// when reading or the module failed, with the cause in *why.
bool view_scan(const host_options& options, const codec& c, read_fn read, void* source,
               const std::string& name, write_fn write, void* context, uint64_t* left, std::string* why);

// seal_scan writes the bytes read from source with each marked text turned
// into the module's token, counting them in *sealed. False, with the place
// and cause in *why, at the first marked text that cannot be sealed.
bool seal_scan(const host_options& options, const codec& c, read_fn read, void* source,
               const std::string& name, write_fn write, void* context, uint64_t* sealed, std::string* why);

// scan_outcome says whether a scan by view or seal ended well: false, with
// the cause in *why, when its handler failed (handler_error) or reading or
// writing did (error is errno after the scan).
bool scan_outcome(scan_result r, int error, const std::string& handler_error, std::string* why);

// write_to_output is a write_fn into the output at context.
bool write_to_output(void* context, const char* bytes, size_t n);

// open_module loads and binds the module the options name; on failure it
// complains and returns false.
bool open_module(const host_options& options, bound_module* module);

// bounded_length is the length of the string at s, at most limit: a block a
// module returned is read no further than its terminator or its size.
size_t bounded_length(const char* s, size_t limit);

// report_at writes "NAME:LINE:COLUMN: why" on standard error, the place of a
// token in a file or stream ('-').
void report_at(const std::string& name, const token_place& at, const std::string& why);

// broken_tag_text is why an opening tag that no whole token follows is left.
std::string broken_tag_text(const found_token& t);

#endif
