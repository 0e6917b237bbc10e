// vorla-host edit: a file's texts in the user's editor, as view shows them,
// sealed back over the file as seal does. The copy in the clear is private
// and short-lived; the file itself is locked meanwhile and replaced only
// when the editor succeeded and the text changed.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "commands.h"
#include "module.h"
#include "file_scan.h"
#include "left_copies.h"
#include "marks.h"
#include "binding.h"
#include "secrets.h"
#include "token_scan.h"
#include "files.h"
#include "system/stop.h"
#include "reports.h"
#include "private_folder.h"
#include "system/editor.h"

namespace {

// A read_fn over bytes in memory.
struct bytes_source {
  const std::string* bytes;
  size_t at;
};

failure read_bytes(void* source, char* to, size_t n, size_t* got) {
  bytes_source* s = static_cast<bytes_source*>(source);
  *got = s->bytes->size() - s->at < n ? s->bytes->size() - s->at : n;
  memcpy(to, s->bytes->data() + s->at, *got);
  s->at += *got;
  return succeeded();
}

failure append_to(void* context, const char* bytes, size_t n) {
  append_secret(static_cast<std::string*>(context), bytes, n);
  return succeeded();
}


failure read_private(const private_copy& copy, std::string* bytes) {
  FILE* f;
  failure opened = open_private(copy, &f);
  if (failed(opened)) return opened;
  // Unbuffered: the text goes into piece alone, which is wiped, not into a
  // buffer of the stream's own.
  setvbuf(f, nullptr, _IONBF, 0);
  char piece[65536];
  size_t n;
  bytes->clear();
  // Room for all of it first: the string does not grow as it is read (it
  // would wipe what it gives back, but need not give any back).
  if (fseek(f, 0, SEEK_END) == 0) {
    const long size = ftell(f);
    if (size > 0) bytes->reserve(size_t(size));
    rewind(f);
  }
  while ((n = fread(piece, 1, sizeof piece, f)) > 0) append_secret(bytes, piece, n);
  wipe_bytes(piece, sizeof piece);
  // A read cut short is no edited text.
  const bool ok = ferror(f) == 0;
  fclose(f);
  return ok ? succeeded() : fail(failure_file, "cannot read the edited copy " + copy.file);
}

// remove_copy removes the copy's folder and names what stays of it.
void remove_copy(const report_sink& reports, const private_copy& copy) {
  for (const std::string& left : remove_private(copy)) {
    report(reports, left + " is left and may hold the texts in the clear: remove it");
  }
}

// escaped_for is path with each character that ends or splits a value
// escaped by a backslash (Vim's :set: " ,|\"\\"; an Emacs string: "\"\\");
// empty where it holds a byte no escape makes safe there (a control byte).
std::string escaped_for(const std::string& path, const char* specials) {
  std::string out;
  for (char c : path) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return "";
    if (strchr(specials, c) != nullptr) out += '\\';
    out += c;
  }
  return out;
}

// editor_arguments are what keeps an editor the documentation names from
// keeping the texts outside the private folder, whatever its user's
// startup files, and the plugins and hooks they set, do later: Vim and
// Neovim without viminfo or shada (the registers), swap, backup and undo
// files, set after the vimrc and again after every hook that may turn them
// on (VimEnter, BufEnter, BufWritePre, ...) and whenever one of them is set
// (OptionSet), their folders the copy's own; nano without its startup
// files, whose stock one keeps searched text in a history; Emacs without
// backups, auto-saves, lock files, savehist's and undo-tree's saved
// history, after its init file and again on every hook of its startup, of
// finding and of saving a file, what writes them made to do nothing (or,
// for auto-saves, which the C core makes, to write beside the copy), their
// folders the copy's. Nothing for any other editor, which may keep copies of
// its own. folder is the copy's.
std::vector<std::string> editor_arguments(const std::string& program, const std::string& folder) {
  auto starts = [&](const char* name) { return program.rfind(name, 0) == 0; };
  if (starts("vim") || starts("nvim") || starts("gvim") || starts("view")) {
    const std::string in = escaped_for(folder, " ,|\"\\");
    std::string quiet = "set viminfo= viminfofile=NONE noswapfile nobackup nowritebackup noundofile";
    if (!in.empty()) quiet += " directory=" + in + "// backupdir=" + in + "// undodir=" + in + "//";
    return {"-n", "-i", "NONE", "-c", quiet, "-c",
            "autocmd VimEnter,BufEnter,BufWinEnter,BufReadPost,BufWritePre,FileWritePre,InsertEnter,CursorHold,"
            "VimLeavePre * " + quiet,
            "-c",
            "autocmd OptionSet viminfo,viminfofile,shada,shadafile,swapfile,backup,writebackup,undofile,directory,"
            "backupdir,undodir " + quiet};
  }
  if (program == "nano" || program == "rnano") return {"--ignorercfiles"};
  if (starts("emacs") && !starts("emacsclient")) {
    const std::string in = escaped_for(folder, "\"\\");
    const std::string into = in.empty() ? "" : " backup-directory-alist '((\".\" . \"" + in +
                                                   "\")) auto-save-file-name-transforms '((\".*\" \"" + in +
                                                   "/\" t)) undo-tree-history-directory-alist '((\".\" . \"" + in + "\"))";
    return {"--eval",
            "(progn (defun vorla-host-keep-nothing (&rest _)"
            " (setq make-backup-files nil backup-inhibited t auto-save-default nil auto-save-interval 0"
            " auto-save-timeout 0 auto-save-list-file-prefix nil auto-save-list-file-name nil create-lockfiles nil"
            " undo-tree-auto-save-history nil" + into + ")"
            " (when (bound-and-true-p savehist-mode) (savehist-mode -1))"
            " (when buffer-file-name (auto-save-mode -1)))"
            " (vorla-host-keep-nothing)"
            " (dolist (hook '(emacs-startup-hook window-setup-hook find-file-hook before-save-hook"
            " after-save-hook kill-emacs-hook))"
            " (add-hook hook #'vorla-host-keep-nothing 100))"
            " (dolist (f '(savehist-save undo-tree-save-history backup-buffer))"
            " (advice-add f :override #'ignore))"
            // Auto-saves, turned on however late, go beside the copy.
            " (advice-add 'make-auto-save-file-name :around (lambda (made &rest args)"
            " (if buffer-file-name (concat (file-name-directory buffer-file-name) \"#\""
            " (file-name-nondirectory buffer-file-name) \"#\") (apply made args)))))"};
  }
  return {};
}

std::string chosen_editor() {
  std::string editor;
  for (const char* variable : {"VISUAL", "EDITOR"}) {
    if (environment_value(variable, &editor) && !editor.empty()) return editor;
  }
  return default_editor();
}

// replace_file writes sealed over the open file. Sealed content that is
// whole but cannot take FILE's name is set aside beside it, and named in
// the failure: the edits are not lost.
failure replace_file(source_file* source, const std::string& sealed) {
  replacement out;
  out.kept_if_not_replaced = true;
  failure f = begin_replacement(*source, &out);
  if (!failed(f)) f = write_replacement(&out, sealed.data(), sealed.size());
  if (failed(f)) {
    abandon_replacement(&out);
    return f;
  }
  f = commit_replacement(&out, source, "edited");
  if (f.reason == reason_not_replaced) {
    std::string kept;
    set_aside(&out, *source, &kept);
    f = followed_by(f, "; " + source->path + " is as it was; your edits are sealed in " + kept +
                           ": put it in its place once no program holds it");
  }
  sync_renamed_folders();
  return f;
}

// editor_end_text is how an editor's end that is no success reads.
std::string editor_end_text(const std::string& editor, const editor_end& end) {
  if (end.signal != 0) return "the editor (" + editor + ") was killed by " + signal_name(end.signal);
  if (end.exception != 0) {
    char code[16];
    snprintf(code, sizeof code, "0x%08X", unsigned(end.exception));
    const char* meaning = exception_meaning(end.exception);
    return "the editor (" + editor + ") crashed: " + code + (meaning != nullptr ? std::string(", ") + meaning : "");
  }
  return "the editor (" + editor + ") exited with status " + std::to_string(end.status);
}

// an_edit is what one edit holds: the file, the texts in the clear, the
// private copy and whether to keep it.
struct an_edit {
  const codec& c;
  source_file* source;
  bool any_bytes;
  bool keep_on_error;
  const report_sink& reports;
  bool* keep;
  std::string viewed, edited, sealed;
  private_copy copy;
};

// put_copy writes the file as view shows it to a private copy.
failure put_copy(an_edit* e) {
  const std::string& path = e->source->path;
  uint64_t left = 0;
  failure f = view_scan(e->any_bytes, e->c, read_source, e->source, path, append_to, &e->viewed, e->reports, &left);
  if (failed(f)) return about(path, f);
  report_left_copies(e->reports, path, e->source->target);
  // Beside the file and after its name as the system resolves them:
  // "Z:app.ini" on Windows is no name for the copy.
  f = make_private(e->source->target, edit_tag(e->source->target), &e->copy);
  if (failed(f)) return f;
  e->copy.file = e->copy.folder + path_separators()[0] + name_of(e->source->target);
  if (e->copy.on_disk) {
    report(e->reports, "no memory file system to hold the copy: it is in " + e->copy.folder +
                           ", on a disk, and is overwritten before it is removed");
  }
  return write_private(&e->copy, e->viewed);
}

// name_near_marks says where the edit made a near miss of a mark: a text
// typed with its opener mistyped stays in the clear, which seal cannot tell
// from any other bytes. Those the file held already are not named again.
void name_near_marks(const an_edit& e) {
  std::vector<near_mark> before = near_marks(e.viewed);
  for (const near_mark& m : near_marks(e.edited)) {
    auto held = std::find_if(before.begin(), before.end(), [&](const near_mark& b) { return b.opener == m.opener; });
    if (held != before.end()) {
      before.erase(held);
      continue;
    }
    report_at(e.reports, e.source->path + " (the edited copy)", m.at, "mark",
              "\"" + m.opener + "\" is one character from a mark's \"" VORLA_TOKEN_TAG ":\": what follows it stays "
              "in the clear; a mark begins \"" VORLA_TOKEN_TAG ":\"");
  }
}

// seal_back seals the edited text over the file. The failure names what
// failed and what is left.
failure seal_back(an_edit* e, const std::string& as_was) {
  const std::string& path = e->source->path;
  uint64_t count = 0;
  bytes_source from{&e->edited, 0};
  failure f = seal_scan(long_texts_refused, e->any_bytes, e->c, read_bytes, &from, path + " (the edited copy)",
                        append_to, &e->sealed, e->reports, &count);
  const std::string kept = e->keep_on_error ? "; the edited copy is kept as " + e->copy.file : "";
  if (failed(f)) {
    *e->keep = e->keep_on_error;
    return followed_by(f, as_was + kept);
  }
  f = replace_file(e->source, e->sealed);
  if (!failed(f)) {
    report(e->reports, "changed " + path);
    return f;
  }
  if (f.reason == reason_not_replaced) return about(path, f);
  // Another program's change is what FILE now holds; the edits are in the
  // copy alone, kept when asked.
  *e->keep = e->keep_on_error;
  return followed_by(about(path, f), (f.reason == reason_changed_meanwhile
                                          ? "; " + path + " is as that program left it, without your edits"
                                          : std::string(file_as_it_was)) +
                                         kept);
}

// An editor that returns within this many milliseconds with the copy
// unchanged is taken to have handed the copy to another program, which no
// person at an editor does: the edit it was for was never made.
constexpr uint64_t editor_moment_ms = 500;

// handed_off is what to do about an editor that returned before the edit
// could be made.
const char handed_off[] =
    "the edit could not be made; an editor that hands the file to another program must wait for it "
    "(emacsclient without -n, code --wait, subl -w, gedit -s)";

// copy_removed removes the copy's folder, unless it is to be kept, however
// edit_file is left: at its end, on a failure, and when an allocation that
// fails (a memory limit) unwinds past it. The texts go first, so that what
// the removal needs is there.
struct copy_removed {
  an_edit* e;
  ~copy_removed() {
    if (e->copy.folder.empty() || *e->keep) return;
    for (std::string* s : {&e->viewed, &e->edited, &e->sealed}) {
      wipe_string(s);
      std::string().swap(*s);
    }
    try {
      remove_copy(e->reports, e->copy);
    } catch (...) {
      // Too little memory even for that: the next run names the folder.
    }
  }
};

// edit_file runs the editor on a copy of the open file as view shows it and
// seals what comes back over the file. The failure names what failed; the
// file is then as it was.
failure edit_file(const codec& c, source_file* source, bool any_bytes, bool keep_on_error,
                  const report_sink& reports, bool* keep) {
  an_edit e{c, source, any_bytes, keep_on_error, reports, keep, {}, {}, {}, {}};
  secrets_wiped wiped{{&e.viewed, &e.edited, &e.sealed}};
  copy_removed removed{&e};
  const std::string as_was = "; " + source->path + " is as it was";
  // What the rewrite will need is tried before the editor runs, not after:
  // edits are not made to be thrown away.
  failure f = replacement_possible(*source);
  if (failed(f)) return followed_by(about(source->path, f), file_as_it_was);
  f = put_copy(&e);
  if (failed(f)) return followed_by(f, file_as_it_was);
  const std::string editor = chosen_editor();
  editor_end end{};
  f = run_editor(editor, editor_arguments(editor_program(editor), e.copy.folder), e.copy.file, &end);
  if (stop_signal() != 0) {
    f = followed_by(stopped(stop_signal()), as_was);
  } else if (failed(f)) {
    f = followed_by(f, as_was);
  } else if (end.signal != 0 || end.exception != 0 || end.status != 0) {
    // What a crashed editor left in the copy is no finished edit.
    f = fail(failure_file, editor_end_text(editor, end), {}, as_was);
  } else if (end.left_running && end.left_ended) {
    f = fail(failure_file, "the editor (" + editor + ") returned while programs it started still ran, which are "
                           "ended: " + handed_off, {}, as_was);
  } else if (failed(f = read_private(e.copy, &e.edited))) {
    f = followed_by(f, as_was);
  } else if (e.edited == e.viewed && end.milliseconds < editor_moment_ms) {
    f = fail(failure_file, "the editor (" + editor + ") returned at once, the copy unchanged: " + handed_off, {},
             as_was);
  } else if (e.edited == e.viewed) {
    report(reports, "no change" + as_was);
  } else {
    name_near_marks(e);
    f = seal_back(&e, as_was);
  }
  return f;
}

const char edit_usage[] =
    "usage: vorla-host [--module PATH] edit [--bytes] [--keep-on-error] FILE\n"
    "\n"
    "Opens FILE as 'view' shows it in your editor ($VISUAL, else $EDITOR, else\n"
    "vi; notepad on Windows) and, when the editor exits with status 0 and the\n"
    "text changed, seals it over FILE as 'seal' does: change a marked text, or\n"
    "write a new one as " VORLA_TOKEN_TAG ":TEXT], and it becomes a token. A token whose text\n"
    "did not change stays byte for byte the same. The copy you edit holds the\n"
    "texts in the clear: it is made in a folder of its own (mode 0700, the file\n"
    "0600) in $XDG_RUNTIME_DIR (if it is yours, closed to others, in memory) or\n"
    "/dev/shm, memory file systems, where there is one, else beside FILE, which\n"
    "is said; on Windows beside FILE, the folder and the copy with an access\n"
    "list of yours alone, nothing inherited from FILE's folder. The editor runs\n"
    "as a job of its own, holding the terminal. However edit ends (SIGINT,\n"
    "SIGTERM and SIGHUP too, which end the editor and all it started first:\n"
    "waited for, 5 s, then killed) that folder is emptied, the editor's\n"
    "backups, swap files and folders with the copy: each file overwritten and\n"
    "removed, no link followed. A folder of yours that a crash or kill -9 left\n"
    "is named by the next view or edit of FILE. Vim and Neovim (vi where it is\n"
    "Vim) are started without swap, backup and undo files and without viminfo\n"
    "or shada, whatever the vimrc or a plugin's hook sets, however late; nano\n"
    "without its startup files (no history, backups, locks); Emacs without\n"
    "backups, auto-saves, locks and saved history (savehist, undo-tree), after\n"
    "its init file and on its hooks. Another editor may keep copies elsewhere\n"
    "(its backups, history, undo files). An editor that returns at once with\n"
    "the copy unchanged, or leaves what it started running (which is ended),\n"
    "handed the file on before the edit could be made: it is named, FILE as it\n"
    "was, exit status 2 (emacsclient without -n, code --wait, subl -w wait).\n"
    "A FILE you may not write is refused. What the rewrite needs (a\n"
    "temporary file beside FILE that takes what FILE is) is tried before the\n"
    "editor starts: a FILE that could not be replaced is refused first, as is\n"
    "one another program holds open so (Windows). FILE stays locked meanwhile\n"
    "against other writers, never readers. A marked text seal refuses leaves\n"
    "FILE as it was, with exit status 2 and its place; another program's\n"
    "change meanwhile is named, FILE as that program left it; a FILE another\n"
    "program came to hold meanwhile gets the sealed edits beside it, as\n"
    "FILE.vorla-edited, which is named.\n"
    "\n";

enum edit_option { edit_bytes, edit_keep_on_error };
const option_row edit_options[] = {
    {nullptr, "--bytes", nullptr, "texts need not be UTF-8, as for verify --bytes"},
    {nullptr, "--keep-on-error", nullptr,
     "keep the edited copy when it cannot be sealed or FILE\n"
     "cannot be replaced, and say where it is"},
};

failure run_edit(const command_args& args, output* out, const report_sink& reports) {
  command_line line;
  failure f = read_options(args, &line, out);
  if (failed(f) || line.answered) return f;
  const bool any_bytes = line.given[edit_bytes];
  const bool keep_on_error = line.given[edit_keep_on_error];
  if (line.operands.size() != 1 || line.operands[0] == "-") {
    return usage_error("takes one FILE", "edit");
  }
  const std::string& path = line.operands[0];
  bound_module module;
  codec c;
  f = bind_codec(line.module_path, &module, &c);
  if (failed(f)) return f;
  source_file source;
  f = open_source(path, use_to_rewrite, &source);
  if (failed(f)) {
    unbind_module(&module);
    return as_it_was(about(path, f));
  }
  catch_stop_signals();
  bool keep = false;
  f = edit_file(c, &source, any_bytes, keep_on_error, reports, &keep);
  close_source(&source);
  unbind_module(&module);
  // A stop whatever the failure, or after all went well: the status says it.
  if (stop_signal() != 0 && !failed(f)) return stopped_by(stop_signal());
  return during_stop(stop_signal(), f);
}

}  // namespace


const command edit_command = {"edit", "FILE", "edit a file's texts in your editor, sealed after", edit_usage,
                              table_of(edit_options), "",
                              {"sealed, or no change", nullptr,
                               "an error (FILE as it was, or the edits kept where it says)", ""},
                              run_edit};
