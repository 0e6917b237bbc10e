// Rewriting a file's tokens in place, for every command that changes files
// (rekey, seal): the file is opened and read once, each token (or marked
// text) goes to a handler, and when the handler changes any, the file is
// replaced by its new content with every guarantee of files.h. Until the
// first change nothing is written; the bytes before it are read again from
// the same open file.
#ifndef VORLA_HOST_REWRITE_H
#define VORLA_HOST_REWRITE_H

#include <string>

#include "token_scan.h"

enum rewrite_result {
  rewrite_unchanged,  // read to its end, nothing to change: not rewritten
  rewrite_replaced,   // replaced by the new content
  rewrite_checked,    // only_check: read to its end, nothing written
  rewrite_failed,     // the file is as it was; *why says why
  rewrite_stopped,    // the handler stopped the scan, or a stop signal came: as it was
};

// rewrite_file reads path and hands each token to handle (with marks, the
// marked texts too); the handler changes one by setting its replacement or
// its token. With only_check nothing is written. A temporary file an earlier
// run left is reported, as command's.
rewrite_result rewrite_file(const char* command, const std::string& path, bool marks, bool only_check,
                            token_handler handle, void* context, std::string* why);

#endif
