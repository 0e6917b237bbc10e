// The strict token check of vorla-host verify. The module's decode accepts
// nearly anything and answers with some result; this check says whether a
// token is exactly what encode makes and decodes to a text.
#ifndef VORLA_HOST_VERIFY_H
#define VORLA_HOST_VERIFY_H

#include <stddef.h>

#include <string>

#include "failure.h"
#include "module.h"
#include "plugin/bind.h"
#include "secrets.h"

// Each check ends in a failure of kind failure_check, its what saying why,
// or succeeds.

// token_form_check: whether token is of the form encode makes: 50
// characters, "[sx01", 43 characters of the RFC 4648 section 4 alphabet, "=",
// "]", with the unused low bits of the last digit zero. token_formed says
// the same, without the words.
failure token_form_check(const char* token);
bool token_formed(const char* token);

// result_text_check: whether a result that decode returned is a text
// followed only by zero bytes. A text here is UTF-8 without control
// characters other than tab; only a text of all 32 bytes may end in a
// sequence cut short, as encode keeps the first 32 bytes of a longer text.
// With any_bytes, for hosts whose texts are in another encoding, any bytes
// but those control bytes will do, and control bytes too in a text followed
// by at least padding_evidence zero bytes.
failure result_text_check(const unsigned char* result, size_t result_size, bool any_bytes);

// check_token applies every check above to token through c (whose: "the
// module's", in a failure of its functions), releasing their results: the
// form, the decoded text, and that encoding the text makes the token again.
// Valid, *text is the token's text. A call of the module that gives no
// result is a failure_module. With formed, the caller has found the token
// of encode's form already (found_token's formed), and the form is not
// checked again.
failure check_token(const char* token, const codec& c, const char* whose, bool any_bytes, clear_text* text,
                    bool formed = false);

// The zero bytes after a text with control bytes that --bytes asks for.
constexpr size_t padding_evidence = 8;


#endif
