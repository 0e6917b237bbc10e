// Reading a secret from the person at the terminal or console, not from an
// argument or standard input, so that it stays out of shell history and
// process lists: system/console_posix.cpp and system/console_windows.cpp.
#ifndef VORLA_HOST_SYSTEM_TERMINAL_H
#define VORLA_HOST_SYSTEM_TERMINAL_H

#include <stddef.h>

#include <string>

#include "failure.h"
#include "secrets.h"

// The most bytes a line typed at the prompt holds.
constexpr size_t secret_most = 1023;
static_assert(secret_most <= clear_text_most, "a typed line is held whole");

// read_secret asks with prompt on the terminal and reads one line with echo
// off (its ending not part of it), of at most secret_most bytes. It fails
// where there is no terminal, reading fails or the line is longer.
failure read_secret(const char* prompt, clear_text* text);

#endif
