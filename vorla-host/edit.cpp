// vorla-host edit: a file's texts in the user's editor, as view shows them,
// sealed back over the file as seal does. The copy in the clear is private
// and short-lived; the file itself is locked meanwhile and replaced only
// when the editor succeeded and the text changed.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "commands.h"
#include "files.h"

#include "system.h"

namespace {

// A read_fn over bytes in memory.
struct bytes_source {
  // Borrowed, not owned: the string must outlive the scan and stay unchanged during it.
  const std::string* bytes;
  size_t at;
};

// Gives at most n bytes and 0 at the end: 10 bytes read with n of 4 come as 4, 4, 2, 0. The
// position never passes the size, so the subtraction cannot wrap.
long read_bytes(void* source, char* to, size_t n) {
  bytes_source* s = static_cast<bytes_source*>(source);
  size_t k = s->bytes->size() - s->at < n ? s->bytes->size() - s->at : n;
  memcpy(to, s->bytes->data() + s->at, k);
  s->at += k;
  return long(k);
}

bool append_to(void* context, const char* bytes, size_t n) {
  static_cast<std::string*>(context)->append(bytes, n);
  return true;
}


bool read_private(const std::string& path, std::string* bytes) {
  // Binary mode keeps line ends untranslated on Windows, so an untouched copy can compare equal to
  // what was viewed.
  FILE* f = open_private(path, "rb");
  if (f == nullptr) return false;
  char piece[65536];
  size_t n;
  bytes->clear();
  while ((n = fread(piece, 1, sizeof piece, f)) > 0) bytes->append(piece, n);
  fclose(f);
  return true;
}

std::string chosen_editor() {
  // VISUAL wins over EDITOR, and an empty variable counts as unset: VISUAL="" with EDITOR=vi gives
  // vi.
  for (const char* variable : {"VISUAL", "EDITOR"}) {
    const char* e = getenv(variable);
    if (e != nullptr && e[0] != '\0') return e;
  }
  return default_editor();
}

}  // namespace

int run_edit(const host_options& options, const std::vector<std::string>& files, output*) {
  if (files.size() != 1 || files[0] == "-") {
    complain("edit: takes one FILE; see 'vorla-host edit --help'");
    return exit_error;
  }
  const std::string& path = files[0];
  bound_module module;
  codec c;
  if (!bind_codec(options, &module, &c)) return exit_error;
  std::string why;
  source_file source;
  if (!open_source(path, true, &source, &why)) {
    complain("edit: " + path + ": " + why + "; the file is as it was");
    unbind_module(&module);
    return exit_error;
  }
  source.doing = "edited";
  // Caught before any clear text is written, so a stop during the edit still reaches
  // remove_private below.
  catch_stop_signals();
  // Stays an error unless the text is unchanged or the replacement is committed. The first step
  // that fails skips the later ones and falls through to the cleanup.
  int status = exit_error;
  std::string viewed, edited, sealed;
  uint64_t left = 0, count = 0;
  private_copy copy;
  bool keep = false;
  if (!view_scan(options, c, read_source, &source, path, append_to, &viewed, &left, &why)) {
    complain("edit: " + path + ": " + why + "; the file is as it was");
  } else if (!make_private(path, &copy, &why)) {
    complain("edit: " + why + "; the file is as it was");
  } else if (copy.file = copy.folder + "/" + name_of(path), !write_private(copy.file, viewed, &why)) {
    complain("edit: " + why + "; the file is as it was");
  } else {
    const std::string editor = chosen_editor();
    int exit = run_editor(editor, copy.file, &why);
    // Tested before the editor's status, since the same signal may have ended the editor too, and
    // that should read as a stop.
    if (stop_signal() != 0) {
      complain("edit: stopped; " + path + " is as it was");
    } else if (exit != 0) {
      // A negative value means the editor gave no status and why holds the reason; a positive one
      // is its own exit status.
      complain("edit: " + (exit < 0 ? why : "the editor (" + editor + ") exited with status " + std::to_string(exit)) +
               "; " + path + " is as it was");
    } else if (!read_private(copy.file, &edited)) {
      complain("edit: cannot read the edited copy " + copy.file + "; " + path + " is as it was");
    } else if (edited == viewed) {
      complain("edit: no change; " + path + " is as it was");
      status = exit_done;
    } else {
      bytes_source from{&edited, 0};
      // The whole result is sealed into memory before a replacement is begun, so a mark that
      // cannot be sealed leaves the file untouched.
      if (!seal_scan(options, c, read_bytes, &from, path + " (the edited copy)", append_to, &sealed, &count, &why)) {
        keep = options.keep_on_error;
        complain("edit: " + why + "; " + path + " is as it was" +
                 (keep ? "; the edited copy is kept as " + copy.file : ""));
      } else {
        replacement out{};
        // Zero is a valid descriptor, so -1 marks that none is open yet; abandon_replacement also
        // gets out when begin_replacement failed.
        out.fd = -1;
        if (begin_replacement(source, &out, &why) && write_replacement(&out, sealed.data(), sealed.size()) &&
            commit_replacement(&out, &source, &why)) {
          complain("edit: changed " + path);
          status = exit_done;
        } else {
          // write_replacement is not given why and leaves its reason in out.failure.
          if (why.empty()) why = out.failure;
          abandon_replacement(&out);
          complain("edit: " + path + ": " + why + "; the file is as it was");
        }
      }
    }
  }
  if (!keep) remove_private(copy);
  close_source(&source);
  unbind_module(&module);
  // A stop overrides status, by the shell's convention: SIGINT, 2, gives 130.
  if (stop_signal() != 0) return 128 + stop_signal();
  return status;
}
