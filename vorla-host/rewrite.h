// Rewriting a file's tokens in place, for every command that changes files
// (rekey, seal): the file is opened and read once, each token (or marked
// text) goes to a handler, and when the handler changes any, the file is
// replaced by its new content with every guarantee of files.h. Until the
// first change nothing is written; the bytes before it are read again from
// the same open file.
#ifndef VORLA_HOST_REWRITE_H
#define VORLA_HOST_REWRITE_H

#include <string>

#include "files.h"
#include "reports.h"
#include "token_scan.h"

// file_outcome is how the scan of one file or stream ended: not rewritten
// (nothing to change), replaced, checked (--check), passed on as a stream,
// failed, the file as it was, or not there to be read at all; or held, its
// replacement prepared, to be committed with others.
enum file_outcome { file_unchanged, file_replaced, file_checked, file_streamed, file_failed, file_missing, file_held };

// rewrite_file reads path and hands each token to handle (with marks, the
// marked texts too); the handler changes one by setting its replacement or
// its token, and stops the scan with a failure. With check_only nothing is
// written; done ("rekeyed", "sealed") says what it did in a failure. A
// temporary file an earlier run left is reported.
// *outcome says how a file that did not fail ended: file_unchanged (nothing
// to change: not rewritten), file_replaced, or file_checked. On a failure
// the file is as it was (file_failed), or there is none (file_missing); a
// stop signal is failure_stopped. With held, a replacement is prepared and
// added there (file_held), its file still open and locked, for
// commit_replacements.
failure rewrite_file(const char* done, const std::string& path, bool marks, bool check_only,
                     token_handler handle, void* context, const report_sink& reports, file_outcome* outcome,
                     std::vector<held_replacement>* held = nullptr);

#endif
