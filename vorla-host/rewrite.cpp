#include "rewrite.h"

#include <string.h>

#include <memory>

#include "files.h"
#include "system/stop.h"
#include "reports.h"

namespace {

struct rewrite_run {
  token_handler handle;
  void* context;
  source_file* source;
  replacement* out;
  bool check_only;
  bool rewriting;
  bool would_change;  // a check found a token to change
};

// begin starts the new content with the file's bytes before offset.
failure begin(rewrite_run* run, uint64_t offset) {
  failure f = begin_replacement(*run->source, run->out);
  if (failed(f)) return f;
  run->rewriting = true;
  constexpr size_t piece_size = size_t(1) << 16;
  std::unique_ptr<char[]> piece(new char[piece_size]);
  for (uint64_t at = 0; at < offset && !failed(f);) {
    // The last piece is the remainder: an offset of 70000 is copied as 65536 bytes, then 4464.
    size_t n = offset - at < piece_size ? size_t(offset - at) : piece_size;
    f = read_source_at(run->source, at, piece.get(), n);
    if (!failed(f)) f = write_replacement(run->out, piece.get(), n);
    at += n;
  }
  return f;
}

failure on_found(void* context, found_token* t, const token_place& at) {
  rewrite_run* run = static_cast<rewrite_run*>(context);
  char before[token_length];
  memcpy(before, t->token, token_length);
  t->would_change = false;
  failure f = run->handle(run->context, t, at);
  if (failed(f)) return f;
  const bool changed = (t->fault == nullptr || t->literal) &&
                       (t->would_change || !t->replacement.empty() || memcmp(before, t->token, token_length) != 0);
  if (changed) run->would_change = true;
  if (changed && !run->check_only && !run->rewriting) f = begin(run, at.offset);
  return f;
}

// write passes the bytes on once the new content is begun; before, they are
// the file's own, which begin reads again.
failure write(void* context, const char* bytes, size_t n) {
  rewrite_run* run = static_cast<rewrite_run*>(context);
  if (!run->rewriting) return succeeded();
  return write_replacement(run->out, bytes, n);
}

}  // namespace

failure rewrite_file(const char* done, const std::string& path, bool marks, bool check_only,
                     token_handler handle, void* context, const report_sink& reports, file_outcome* outcome,
                     std::vector<held_replacement>* held) {
  *outcome = file_failed;
  source_file source;
  failure f = open_source(path, check_only ? use_to_check : use_to_rewrite, &source);
  if (is_no_such_file(f)) *outcome = file_missing;
  if (failed(f)) return f;
  for (const std::string& left : left_temporaries(source.target)) {
    report(reports, path + ": " + left +
                        " is a temporary file that an earlier run left when it was stopped; it can be removed");
  }
  replacement out;
  rewrite_run run{handle, context, &source, &out, check_only, false, false};
  f = scan_tokens(read_source, &source, on_found, write, &run, marks);
  if (!failed(f) && stop_signal() == 0) {
    if (check_only && run.would_change) {
      // What the real run needs of the folder and the file's identity is
      // tried, so that a check passes only where the run would.
      f = replacement_possible(source);
      if (!failed(f)) *outcome = file_checked;
    } else if (!run.rewriting) {
      *outcome = check_only ? file_checked : file_unchanged;
    } else if (held == nullptr) {
      f = commit_replacement(&out, &source, done);
      if (!failed(f)) *outcome = file_replaced;
    } else {
      f = prepare_replacement(&out, source);
      if (!failed(f)) {
        held->push_back({out, source, done, succeeded()});
        *outcome = file_held;
        return f;  // the file stays open and locked until its commit
      }
    }
  } else {
    abandon_replacement(&out);
    // A read that a stop broke off is the stop.
    if (stop_signal() != 0) f = stopped(stop_signal());
  }
  close_source(&source);
  return f;
}
