// Finding tokens inside arbitrary bytes: configuration files, JSON, CSV,
// binary files with zero bytes, any line ending or none, text in UTF-16. A
// token here is "[sx01", 44 characters of the Base64 alphabet or "=", and
// "]", wherever it stands, in one of the forms text takes on its way:
// - as bytes (ASCII, UTF-8 and every 8-bit encoding write it so);
// - with each "/" written "\/", as JSON encoders such as PHP's write it;
// - in UTF-16, little- or big-endian (each character two bytes, one of them
//   zero), as Windows PowerShell writes text, with or without "\/" too.
// Whether a token is valid is for check_token. An opening tag "[sx01" in any
// of these forms that no whole token follows is reported too, so that no
// token is passed over in silence.
#ifndef VORLA_HOST_TOKEN_SCAN_H
#define VORLA_HOST_TOKEN_SCAN_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "failure.h"
#include "line_reader.h"
#include "token_form.h"

// token_place is where a token starts: its byte offset from 0, and its line
// and column from 1, lines ending in LF, columns counted in bytes.
struct token_place {
  uint64_t offset;
  uint64_t line;
  uint64_t column;
};

enum token_form { form_bytes, form_utf16le, form_utf16be };

// A marked text, "[sx01:" TEXT "]", is how view shows a token's text and what
// seal turns back into a token: TEXT in the escaped form of decode, "]" as
// \x5d. "[sx01/:" TEXT "]" marks the text of a token whose "/" were written
// "\/". It holds at most this many characters between ":" and "]".
constexpr size_t mark_text_most = 1024;

// The most backslashes a literal opener takes: view cannot show one with
// this many, as seal would not take it back.
constexpr size_t literal_escapes_most = 16;

// found_token is a token as the scan found it: the 50 characters as a host
// reads them (the "\/" of JSON read as "/"), zero-terminated, the form they
// stand in and, when no whole token follows an opening tag, why not. When
// the scan looks for marked texts, it is one of those instead.
struct found_token {
  char token[token_length + 1];
  token_form form;
  bool escaped_slashes;  // a "/" was written "\/"
  // Each "/" of a token in order, '1' written "\/" and '0' "/"; of a mark
  // "[sx01/FORMS:", what it gives (empty: all "\/").
  std::string slash_forms;
  const char* fault;     // null for a whole token or mark
  // The token has the form encode makes, as token_form_check checks it;
  // false where the scan did not tell (the check is then to be made).
  bool formed;
  bool marked;           // a marked text, its TEXT as it stands in mark
  // A literal opener: "[sx01", literal_escapes backslashes and ":" (or
  // "/:", escaped_slashes), no token and, with literal_escapes > 0 or where
  // the scan does not look for marks, no mark either. view writes one more
  // backslash, seal one fewer, so that a file's own "[sx01:" comes back from
  // view | seal as it was. fault says why it is no token.
  bool literal;
  size_t literal_escapes;  // at most literal_escapes_most
  // A "]" after a mark on its line closes no "[": the mark's text may have
  // been meant to go on past the "]" that ended it (fault says so). Where
  // the scan looks for tokens, the same after a token, which view would
  // show as a mark so followed.
  bool stray_bracket;
  std::string mark;
  // What the handler puts in the token's or mark's place, written in its
  // form; empty: the token as the handler left it.
  std::string replacement;
};

// append_mark_opener appends the opener of a mark for t: "[sx01", escapes
// backslashes (a literal opener's) and ":", or "/" with t's slash forms and
// ":". Appended, so that room made in to first stays.
void append_mark_opener(std::string* to, const found_token& t, size_t escapes);

// token_handler is given each token found. It may overwrite token with the
// 50 characters to stand in its place, which are written in the token's form
// ("/" as "\/" where the token had one so written). A failure stops the scan
// there. A tag without a token (fault set) is passed on unchanged.
typedef failure (*token_handler)(void* context, found_token* token, const token_place& at);

// write_fn takes the bytes of the scanned stream in order, tokens as the
// handler left them; a failure stops the scan.
typedef failure (*write_fn)(void* context, const char* bytes, size_t n);

// scan_tokens reads source to its end and hands every token to handle and
// every byte to write: the input as it was but for tokens the handler
// changed. It holds at most one piece of input and the start of a token
// that the piece broke off. It fails with the failure of the read, the
// handler or the write that stopped it.
failure scan_tokens(read_fn read, void* source, token_handler handle, write_fn write, void* context,
                    bool marks = false);

// is_scanned_token says whether the 50 bytes at p have a token's form.
bool is_scanned_token(const char* p);

#endif
