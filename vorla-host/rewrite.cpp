#include "rewrite.h"

#include <string.h>

#include <memory>

#include "files.h"
#include "reports.h"

namespace {

struct rewrite_run {
  token_handler handle;
  void* context;
  source_file* source;
  replacement* out;
  bool only_check;
  bool rewriting;
  std::string failure;  // why the new content could not be begun
};

// begin starts the new content with the file's bytes before offset.
bool begin(rewrite_run* run, uint64_t offset) {
  if (!begin_replacement(*run->source, run->out, &run->failure)) return false;
  run->rewriting = true;
  constexpr size_t piece_size = size_t(1) << 16;
  std::unique_ptr<char[]> piece(new char[piece_size]);
  for (uint64_t at = 0; at < offset;) {
    size_t n = offset - at < piece_size ? size_t(offset - at) : piece_size;
    if (!read_source_at(run->source, at, piece.get(), n, &run->failure)) return false;
    if (!write_replacement(run->out, piece.get(), n)) {
      run->failure = run->out->failure;
      return false;
    }
    at += n;
  }
  return true;
}

bool on_found(void* context, found_token* t, const token_place& at) {
  rewrite_run* run = static_cast<rewrite_run*>(context);
  char before[token_length];
  memcpy(before, t->token, token_length);
  if (!run->handle(run->context, t, at)) return false;
  const bool changed = (t->fault == nullptr || t->literal) &&
                       (!t->replacement.empty() || memcmp(before, t->token, token_length) != 0);
  if (changed && !run->only_check && !run->rewriting) return begin(run, at.offset);
  return true;
}

// write passes the bytes on once the new content is begun; before, they are
// the file's own, which begin reads again.
bool write(void* context, const char* bytes, size_t n) {
  rewrite_run* run = static_cast<rewrite_run*>(context);
  return !run->rewriting || write_replacement(run->out, bytes, n);
}

}  // namespace

rewrite_result rewrite_file(const char* command, const std::string& path, bool marks, bool only_check,
                            token_handler handle, void* context, std::string* why) {
  source_file source;
  if (!open_source(path, only_check ? use_to_check : use_to_rewrite, &source, why)) return rewrite_failed;
  source.doing = std::string(command) + "ed";  // "rekeyed", "sealed"
  for (const std::string& left : left_temporaries(source.target)) {
    report(std::string(command) + ": " + path + ": " + left + " is a temporary file that an earlier run left when it was stopped; it can be removed");
  }
  replacement out{};
  out.fd = -1;
  rewrite_run run{handle, context, &source, &out, only_check, false, ""};
  int error = 0;
  scan_result r = scan_tokens(read_source, &source, on_found, write, &run, marks, &error);
  rewrite_result result = rewrite_failed;
  if (r == scan_ended && stop_signal() == 0) {
    if (!run.rewriting) {
      result = only_check ? rewrite_checked : rewrite_unchanged;
    } else if (commit_replacement(&out, &source, why)) {
      result = rewrite_replaced;
    } else {
      result = stop_signal() != 0 ? rewrite_stopped : rewrite_failed;
    }
  } else {
    abandon_replacement(&out);
    if (r == scan_read_failed && stop_signal() == 0) {
      *why = std::string("cannot read: ") + strerror(error);
    } else if (r == scan_write_failed) {
      *why = out.failure;
    } else if (!run.failure.empty()) {
      *why = run.failure;
    } else {
      result = rewrite_stopped;
    }
  }
  close_source(&source);
  return result;
}
