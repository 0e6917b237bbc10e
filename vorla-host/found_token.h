// A token or marked text as the scan finds it, and where: what the scan
// hands its handler (token_scan.h) and its parser fills (token_parse.h).
#ifndef VORLA_HOST_FOUND_TOKEN_H
#define VORLA_HOST_FOUND_TOKEN_H

#include <stddef.h>
#include <stdint.h>

#include <string>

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
#define VORLA_MARK_TEXT_MOST 1024  // for help texts
constexpr size_t mark_text_most = VORLA_MARK_TEXT_MOST;

// How far after a mark a "]" may still be one of its text, the rest of the
// longest text a mark holds: a "]" on the mark's line within this many
// bytes after it that closes no "[" of the line is its stray_bracket.
constexpr size_t stray_bracket_reach = mark_text_most;

// continues_text says whether byte c, right after a mark's "]", can only
// go on with its text: a letter, a digit, a byte of a UTF-8 character, any
// printable ASCII but what ends a value in the files tokens stand in
// (white space, quotes, ",", ";", brackets that close or open another,
// "<", ">", "#", "&", "|", "\\") and control bytes (a zero byte ends a C
// string). "[sx01:pa]ss" is a
// text "pa]ss", cut at its "]", whatever brackets the line holds.
inline bool continues_text(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  if (u >= 0x80) return true;
  if (u <= 0x20 || u == 0x7f) return false;
  switch (c) {
    case '"': case '\'': case '`': case ',': case ';': case ')': case ']': case '}':
    case '[': case '<': case '>': case '#': case '&': case '|': case '\\':
      return false;
    default:
      return true;
  }
}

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
  // A "]" after the mark on its line (within the rest of the longest text
  // a mark holds) closes no "[": the text may have been meant to go on past
  // the "]" that ended it. Where the scan looks for tokens, the same after
  // a token, which view would show as a mark so followed.
  bool stray_bracket;
  // The byte right after the mark's "]" can only go on with a text (see
  // continues_text): it is continued_by. The same after a token, where the
  // scan looks for tokens.
  bool text_continues;
  char continued_by;
  std::string mark;
  // What the handler puts in the token's or mark's place, written in its
  // form; empty: the token as the handler left it.
  std::string replacement;
  // Set by a handler in a check that changes nothing: the token would change.
  bool would_change;
};

#endif
