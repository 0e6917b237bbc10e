// The strict token check of vorla-host verify. The module's decode accepts
// nearly anything and answers with some result; this check says whether a
// token is exactly what encode makes and decodes to a text.
#ifndef VORLA_HOST_VERIFY_H
#define VORLA_HOST_VERIFY_H

#include <stddef.h>

#include <string>

#include "plugin/bind.h"
#include "token_form.h"

// token_form_fault says why token is not of the form encode makes: 50
// characters, "[sx01", 43 characters of the RFC 4648 section 4 alphabet, "=",
// "]", with the unused low bits of the last digit zero. Empty when it is.
std::string token_form_fault(const char* token);

// result_text_fault says why a result that decode returned is not a text
// followed only by zero bytes. A text here is UTF-8 without control
// characters other than tab; only a text of all 32 bytes may end in a
// sequence cut short, as encode keeps the first 32 bytes of a longer text.
// With any_bytes, for hosts whose texts are in another encoding, any bytes
// but those control bytes will do, and control bytes too in a text followed
// by at least padding_evidence zero bytes. Empty when it is.
std::string result_text_fault(const unsigned char* result, size_t result_size, bool any_bytes);

// token_verdict is what check_token found.
enum token_verdict { token_valid, token_invalid, token_no_result };

// check_token applies every check above to token through the module's
// decode and encode, releasing their results with release: the form, the
// decoded text, and that encoding the text makes the token again. On token_valid, *text is the token's text; on
// token_invalid, *fault says why; token_no_result means the module's heap
// failed, with the function's name in *fault.
// With formed, the caller has found the token of encode's form already
// (found_token's formed), and the form is not checked again.
token_verdict check_token(const char* token, vorla_codec_fn encode, vorla_codec_fn decode,
                          vorla_free_fn release, bool any_bytes, std::string* text,
                          std::string* fault, bool formed = false);

// The zero bytes after a text with control bytes that --bytes asks for.
constexpr size_t padding_evidence = 8;


#endif
