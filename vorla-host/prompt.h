// Reading a secret from the person at the terminal, not from an argument or
// standard input, so that it stays out of shell history and process lists.
#ifndef VORLA_HOST_PROMPT_H
#define VORLA_HOST_PROMPT_H

#include <string>

#include "failure.h"

// read_secret asks with prompt on the terminal and reads one line with echo
// off (its ending not part of it). It fails where there is no terminal or
// reading fails.
failure read_secret(const char* prompt, std::string* text);

#endif
