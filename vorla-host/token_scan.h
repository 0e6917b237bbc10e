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
#include "found_token.h"
#include "line_reader.h"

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
