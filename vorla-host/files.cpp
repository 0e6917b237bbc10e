// What files.h promises that is the same on every system; the rest is in
// system/files_posix.cpp and system/files_windows.cpp.
#include "files.h"

#include <stdio.h>

#include <map>

#include "system/stop.h"

std::vector<std::string> left_temporaries(const std::string& target) {
  // Each folder is listed once a run: a rekey of many files in one folder
  // would otherwise read the whole folder once a file. What this run makes
  // there meanwhile it renames or removes itself.
  static std::map<std::string, std::vector<std::string>> listed;
  const std::string folder = folder_of(target), prefix = temporary_prefix(target);
  auto at = listed.find(folder);
  if (at == listed.end()) at = listed.emplace(folder, folder_entries(folder)).first;
  std::vector<std::string> found;
  for (const std::string& name : at->second) {
    if (is_temporary_of(name, prefix)) found.push_back(folder + path_separators()[0] + name);
  }
  return found;
}

namespace {

const char* kind_name(file_kind kind) {
  switch (kind) {
    case kind_folder: return "a folder";
    case kind_fifo: return "a FIFO";
    case kind_pipe: return "a pipe";
    case kind_socket: return "a socket";
    case kind_character_device: return "a character device";
    case kind_block_device: return "a block device";
    default: return nullptr;
  }
}

// source_refusal is why a file of these facts is not taken for use, in the
// same words on every system.
failure source_refusal(const file_facts& facts, source_use use) {
  if (facts.kind != kind_regular) {
    const char* name = kind_name(facts.kind);
    return fail(failure_file, (name != nullptr ? std::string("is ") + name + ", not" : std::string("is not")) +
                                  " a regular file: only regular files are taken" +
                                  (facts.kind == kind_folder ? "" : " ('-' reads standard input)"));
  }
  if (use == use_to_read) return succeeded();
  if (facts.unnamed_link) {
    return fail(failure_file, "is a link to a file whose name the system does not give: it is not rewritten");
  }
  if (facts.fixed != nullptr) return fail(failure_file, std::string("is ") + facts.fixed + ": it cannot be replaced");
  if (facts.pseudo != nullptr) {
    return fail(failure_file, std::string("is on ") + facts.pseudo +
                                  ", a file system the kernel makes up, not a regular file on a disk: only regular "
                                  "files are rewritten");
  }
  if (facts.read_only) {
    char mode[8];
    snprintf(mode, sizeof mode, "%04o", unsigned(facts.mode & 07777));
    return fail(failure_file, "is read-only: " +
                                  (facts.has_mode ? std::string("make it writable (its mode is ") + mode + ")"
                                                  : std::string("clear its read-only attribute")) +
                                  " first");
  }
  return succeeded();
}

}  // namespace

failure open_source(const std::string& path, source_use use, source_file* file) {
  file_facts facts;
  failure f = open_file(path, use, file, &facts);
  if (failed(f)) return f;
  f = source_refusal(facts, use);
  // Refused for every use: a new file under this name would leave the old
  // tokens under the others.
  if (!failed(f) && facts.names > 1) {
    f = fail(failure_file, "has " + std::to_string(facts.names) +
                               " names (hard links): a new file under this one would leave the old tokens under the "
                               "others");
  }
  // A file only read takes no lock: a rewrite replaces it by a rename, so
  // what is read is the old file whole or the new one, and a reader waits
  // for no rekey or edit at work on it, nor keeps one waiting.
  if (!failed(f) && use != use_to_read) f = lock_file(file, use == use_to_rewrite);
  if (failed(f) && f.reason == reason_locked) {
    f = fail(failure_file, "is locked by another process (another vorla-host at work on it?)");
  }
  if (failed(f)) close_source(file);
  return f;
}

failure replacement_possible(const source_file& source) {
  if (held_elsewhere(source)) {
    return fail(failure_file, "is open in another program, which keeps it from being replaced: close it there first");
  }
  replacement r;
  failure f = begin_replacement(source, &r);
  if (!failed(f)) f = take_metadata(source, r);
  abandon_replacement(&r);
  return f;
}

namespace {

// write_pending writes what write_replacement gathered.
failure write_pending(replacement* r) {
  const char* bytes = r->pending.data();
  for (size_t n = r->pending.size(); n > 0;) {
    system_cause cause;
    long put = write_some(r->fd, bytes, n, &cause);
    if (put <= 0) return fail(failure_file, "cannot write " + r->temporary, put < 0 ? cause : errno_cause(EIO));
    bytes += size_t(put);
    n -= size_t(put);
  }
  r->pending.clear();
  return succeeded();
}

}  // namespace

failure write_replacement(replacement* r, const char* bytes, size_t n) {
  if (r->pending.capacity() < replacement_piece) r->pending.reserve(replacement_piece);
  r->pending.append(bytes, n);
  return r->pending.size() < replacement_piece ? succeeded() : write_pending(r);
}

failure prepare_replacement(replacement* r, const source_file& source) {
  // Where what the file is cannot be kept, it is not replaced.
  failure f = write_pending(r);
  if (!failed(f)) f = take_metadata(source, *r);
  if (failed(f)) abandon_replacement(r);
  return f;
}

failure finish_replacement(replacement* r, source_file* source, const char* doing) {
  failure f = succeeded();
  if (!source_unchanged(*source)) {
    f = fail(failure_file,
             changed_meanwhile + std::string(doing) + " (written, replaced or removed by another program)");
    f.reason = reason_changed_meanwhile;
  }
  // A stop that came meanwhile leaves the file as it was.
  if (!failed(f) && stop_signal() != 0) f = stopped(stop_signal());
  if (!failed(f) && failed(f = put_in_place(r, source))) f.reason = reason_not_replaced;
  if (failed(f) && !(f.reason == reason_not_replaced && r->kept_if_not_replaced)) abandon_replacement(r);
  return f;
}

failure set_aside(replacement* r, const source_file& source, std::string* kept) {
  const std::string start = folder_of(source.target) + path_separators()[0] + name_of(source.target) + ".vorla-edited";
  failure f;
  for (int n = 1; n <= 100; n++) {
    *kept = n == 1 ? start : start + "-" + std::to_string(n);
    f = rename_aside(r, *kept);
    if (!failed(f) || f.reason != reason_name_taken) break;
  }
  if (failed(f)) *kept = r->temporary;
  close_replacement(r);
  return f;
}

failure commit_replacement(replacement* r, source_file* source, const char* doing) {
  // The data reaches the disk before the name does, so a crash leaves the
  // old file or the new one, never a part of either.
  failure f = prepare_replacement(r, *source);
  if (failed(f)) return f;
  f = flush_replacement(r);
  if (failed(f)) {
    abandon_replacement(r);
    return f;
  }
  return finish_replacement(r, source, doing);
}

void commit_replacements(std::vector<held_replacement>* held) {
  std::vector<replacement*> outs;
  for (held_replacement& h : *held) outs.push_back(&h.out);
  const std::vector<failure> flushed = flush_replacements(outs);
  for (size_t i = 0; i < held->size(); i++) {
    held_replacement& h = (*held)[i];
    if (failed(flushed[i])) {
      abandon_replacement(&h.out);
      h.result = flushed[i];
    } else {
      h.result = finish_replacement(&h.out, &h.source, h.doing.c_str());
    }
    close_source(&h.source);
  }
}
