// Marked texts: a file's tokens shown as their texts (view) and the texts
// sealed back into tokens (seal), the pair edit runs around its editor.
#ifndef VORLA_HOST_MARKS_H
#define VORLA_HOST_MARKS_H

#include <stdint.h>

#include <string>
#include <vector>

#include "failure.h"
#include "module.h"
#include "reports.h"
#include "secrets.h"
#include "token_scan.h"

// view_marks is what view_token needs of the run: how it checks a token,
// where it reports and counts, and room for the token's text.
struct view_marks {
  bool any_bytes;
  codec c;
  const report_sink* reports;
  std::string name;   // of the file at hand, '-' for standard input
  file_counts* file;  // the file at hand's: changed are the tokens shown as texts
  clear_text text;    // the token at hand's
};

// view_token is the token_handler of view (context: a view_marks): a token
// the module makes is replaced by its marked text, anything else is shown
// as it is and counted left. It fails where the module failed, or where a
// token is followed so that seal would refuse its mark.
failure view_token(void* context, found_token* t, const token_place& at);

// view_scan writes what view shows of the bytes read from source: each
// token the module makes as its marked text, every other byte as it is. A
// token left as it is is reported under name and counted in *left. It fails
// when reading or the module failed.
failure view_scan(bool any_bytes, const codec& c, read_fn read, void* source, const std::string& name,
                  write_fn write, void* context, const report_sink& reports, uint64_t* left);

// long_texts is what seal_scan does with a marked text longer than a token
// holds: refuse it (pointing to --cut where the command takes it) or cut it.
enum long_texts { long_texts_refused, long_texts_refused_cut_offered, long_texts_cut };

// seal_marks is what seal_mark needs of the run.
struct seal_marks {
  long_texts long_ones;
  bool any_bytes;
  codec c;
  const report_sink* reports;
  std::string name;   // of the file at hand, '-' for standard input
  file_counts* file;  // the file at hand's: changed are the marked texts sealed
  clear_text text;    // the mark at hand's
};

// seal_mark is the token_handler of seal (context: a seal_marks): a marked
// text is replaced by the module's token of it, counted changed. It fails,
// naming the place, where the text cannot be sealed.
failure seal_mark(void* context, found_token* t, const token_place& at);

// seal_scan writes the bytes read from source with each marked text turned
// into the module's token, counting them in *sealed. It fails, naming the
// place, at the first marked text that cannot be sealed, a text that view
// (with any_bytes: view --bytes) would not show as a text among them.
failure seal_scan(long_texts long_ones, bool any_bytes, const codec& c, read_fn read, void* source,
                  const std::string& name, write_fn write, void* context, const report_sink& reports,
                  uint64_t* sealed);

// A near miss of a mark: "[sx01" with one character off and ":" after it
// ("[sy01:", "[sx02:"), most likely a mark mistyped, whose text seal leaves
// in the clear. opener is its six bytes.
struct near_mark {
  token_place at;
  std::string opener;
};

// near_marks finds every near miss of a mark in bytes, in order.
std::vector<near_mark> near_marks(const std::string& bytes);

#endif
