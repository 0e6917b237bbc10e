// Finding tokens inside arbitrary bytes: configuration files, JSON, CSV,
// binary files with zero bytes, any line ending or none. A token here is the
// 50-byte form "[sx01", 44 characters of the Base64 alphabet or "=", "]",
// wherever it stands; whether it is a valid token is for check_token.
#ifndef VORLA_HOST_TOKEN_SCAN_H
#define VORLA_HOST_TOKEN_SCAN_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "records.h"

constexpr size_t scanned_token_length = 50;

// token_place is where a token starts: its byte offset from 0, and its line
// and column from 1, lines ending in LF.
struct token_place {
  uint64_t offset;
  uint64_t line;
  uint64_t column;
};

// token_handler is given each token found, 50 bytes and a terminator, which
// it may overwrite with the 50 bytes to stand in its place. It returns false
// to stop the scan there.
typedef bool (*token_handler)(void* context, char* token, const token_place& at);

// write_fn takes the bytes of the scanned stream in order, tokens as the
// handler left them; false stops the scan.
typedef bool (*write_fn)(void* context, const char* bytes, size_t n);

enum scan_result { scan_ended, scan_stopped, scan_read_failed, scan_write_failed };

// scan_tokens reads source to its end and hands every token to handle and
// every byte to write: the input as it was but for tokens the handler
// changed. It holds at most one piece of input and the start of a token
// that the piece broke off. On scan_read_failed, errno says why.
scan_result scan_tokens(read_fn read, void* source, token_handler handle, write_fn write,
                        void* context);

// is_scanned_token says whether the 50 bytes at p have a token's form.
bool is_scanned_token(const char* p);

#endif
