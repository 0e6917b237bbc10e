// The scan across files: each name in turn, read or rewritten in place,
// the replacements of several committed together.
#include "file_scan.h"
#include "files.h"
#include "system/stop.h"
#include "system/streams.h"
#include "rewrite.h"
#include "token_scan.h"

#include "left_copies.h"

namespace {

// scan_pass is what a scan across files hands scan_tokens: the command's
// handler, and standard output (none, to check).
struct scan_pass {
  const file_scan* scan;
  output* out;
};

failure pass_token(void* context, found_token* t, const token_place& at) {
  const file_scan* scan = static_cast<scan_pass*>(context)->scan;
  return scan->handle(scan->context, t, at);
}

failure pass_bytes(void* context, const char* bytes, size_t n) {
  const scan_pass* pass = static_cast<scan_pass*>(context);
  if (pass->scan->show != nullptr) return pass->scan->show(pass->scan->context, pass->out, bytes, n);
  return write_to_output(pass->out, bytes, n);
}

// scan_source scans what read gives, to standard output (nothing, to check).
failure scan_source(const file_scan& scan, read_fn read, void* source, output* out) {
  scan_pass pass{&scan, out};
  const bool nothing = scan.use == use_to_check || scan.shows_nothing;
  failure f = scan_tokens(read, source, pass_token, nothing ? write_nothing : pass_bytes, &pass, scan.marks);
  // A read that a stop broke off is the stop.
  if (stop_signal() != 0) return stopped(stop_signal());
  return f;
}

// scan_one takes the file or stream name.
failure scan_one(const file_scan& scan, const std::string& name, output* out, const report_sink& reports,
                 file_outcome* outcome, std::vector<held_replacement>* held) {
  *outcome = file_failed;
  failure f;
  if (name == "-") {
    f = scan_source(scan, read_standard_input, nullptr, out);
    out_flush(out);
  } else if (scan.use != use_to_read) {
    return about(name, rewrite_file(scan.done, name, scan.marks, scan.use == use_to_check, scan.handle,
                                    scan.context, reports, outcome, held));
  } else {
    source_file source;
    f = open_source(name, use_to_read, &source);
    if (failed(f)) return about(name, f);
    report_left_copies(reports, name, source.target);
    f = about(name, scan_source(scan, read_source, &source, out));
    close_source(&source);
  }
  if (!failed(f)) *outcome = file_streamed;
  return f;
}

}  // namespace

namespace {

// The most replacements committed together: each holds its file open and
// locked until then, two descriptors a file, and the scan of the next file
// and the streams and modules need some more; within the process's limit.
constexpr size_t held_most = 64;
constexpr size_t descriptors_kept = 16;

size_t held_at_once() {
  const size_t limit = open_files_most();
  const size_t room = limit > descriptors_kept + 2 ? (limit - descriptors_kept) / 2 : 1;
  return room < held_most ? room : held_most;
}

// A file scanned whose end the command is told later, in the order of the
// files: what its scan gave, and what the handlers counted of it.
struct scanned_file {
  std::string name;
  file_outcome outcome;
  failure f;
  file_counts counts;
  size_t held;   // for file_held, its place in the held replacements
};

// file_batch commits the replacements of several files at once, so that
// their contents reach the disk in one sync, and then tells the command of
// each file's end, in order, as if each had ended alone.
struct file_batch {
  const file_scan* scan;
  output* out;
  const report_sink* reports;
  std::vector<held_replacement> held;
  std::vector<scanned_file> waiting;
  failure_kind worst;
  bool quiet;  // the run was stopped: the files after are only counted
};

void wait_for_end(file_batch* b, const std::string& name, file_outcome outcome, const failure& f,
                  const file_counts& counts) {
  b->waiting.push_back({name, outcome, f, counts, b->held.size() - (outcome == file_held ? 1 : 0)});
}

// end_file tells the command of a file's end and reports its failure. True
// where the end ends the run.
bool end_file(file_batch* b, scanned_file* w) {
  const file_scan& scan = *b->scan;
  scan.end_file(scan.context, w->name, w->outcome, w->f, w->counts);
  if (b->quiet) return true;
  failure f = w->f;
  if (b->out->failed) {
    b->worst = weightier(b->worst, failure_output);
    return true;
  }
  if (f.kind == failure_stopped) {
    // A file rewritten is as it was; where no summary says so, it is said.
    if (w->name != "-" && !scan.summary_says_stop) {
      report_failure(*b->reports, as_it_was(f));
    }
    return true;
  }
  if (w->name != "-" && scan.use != use_to_read) f = as_it_was(f);
  b->worst = weightier(b->worst, report_failure(*b->reports, f));
  return (scan.module_failure_ends_run && module_failed(f)) ||
         (w->name == "-" && failed(f) && scan.stream_failure_ends_run);
}

// settle commits what is held and tells the ends of the files waiting.
void settle(file_batch* b) {
  commit_replacements(&b->held);
  for (scanned_file& w : b->waiting) {
    if (w.outcome == file_held) {
      const failure& result = b->held[w.held].result;
      w.f = about(w.name, result);
      w.outcome = failed(result) ? file_failed : file_replaced;
    }
    if (end_file(b, &w)) b->quiet = true;
  }
  b->held.clear();
  b->waiting.clear();
}

}  // namespace

std::vector<size_t> first_names(const std::vector<std::string>& names) {
  // Every name is resolved before the first replacement gives a file a new
  // number.
  std::vector<file_identity> ids(names.size());
  std::vector<bool> known(names.size());
  for (size_t i = 0; i < names.size(); i++) known[i] = names[i] != "-" && !failed(identify(names[i], &ids[i]));
  std::vector<size_t> first(names.size());
  for (size_t i = 0; i < names.size(); i++) {
    first[i] = 0;
    while (first[i] < i && !(known[i] && known[first[i]] && ids[first[i]] == ids[i])) first[i]++;
  }
  return first;
}

failure_kind scan_files(const std::vector<std::string>& names, const file_scan& scan, output* out,
                        const report_sink& reports) {
  const std::vector<std::string> all = names.empty() ? std::vector<std::string>{"-"} : names;
  std::vector<size_t> first;
  if (scan.once_per_file) first = first_names(all);
  // Files rewritten in a run of several are committed together.
  const bool together = scan.use == use_to_rewrite && all.size() > 1;
  file_batch batch{&scan, out, &reports, {}, {}, failure_none, false};
  const size_t most = held_at_once();
  for (size_t i = 0; i < all.size() && stop_signal() == 0 && !batch.quiet; i++) {
    const std::string& name = all[i];
    if (scan.once_per_file && first[i] < i) {
      report(reports, name + ": the same file as " + all[first[i]] + ", " + scan.done + " once");
      continue;
    }
    file_counts counts{};
    scan.begin_file(scan.context, name, &counts);
    file_outcome outcome;
    failure f = scan_one(scan, name, out, reports, &outcome, together && name != "-" ? &batch.held : nullptr);
    wait_for_end(&batch, name, outcome, f, counts);
    // A file that failed is told at once, after those before it; one whose
    // replacement waits, or that needed none, waits for the batch.
    const bool waits = outcome == file_held || (outcome == file_unchanged && !failed(f));
    if (!waits || batch.held.size() >= most) settle(&batch);
  }
  settle(&batch);
  // The renames of all the files reach the disk here, each folder's at once.
  sync_renamed_folders();
  return batch.worst;
}

failure as_it_was(failure f) {
  if (is_no_such_file(f)) return f;
  return followed_by(f, file_as_it_was);
}

failure write_to_output(void* context, const char* bytes, size_t n) {
  output* out = static_cast<output*>(context);
  out_append(out, bytes, n);
  // main says why standard output failed.
  if (out->failed) return ended_with(failure_output);
  return succeeded();
}

failure write_nothing(void*, const char*, size_t) { return succeeded(); }

