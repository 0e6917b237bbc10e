// The token suite, run once per program on the encode and decode that
// program puts under test: the codec linked in, or the functions a loaded
// module's table lists.
#ifndef VORLA_TESTS_TOKEN_BEHAVIOUR_H
#define VORLA_TESTS_TOKEN_BEHAVIOUR_H

#include <stddef.h>

#include <string>

#include "plugin/bind.h"

struct token_codec {
  vorla_codec_fn encode;
  vorla_codec_fn decode;
  vorla_free_fn release;  // the module's vorla_free: every block goes back through it
};

// Set by each program before the tests run.
extern token_codec codec_under_test;

// take copies the first n bytes of a block the module returned and releases
// it with the module's vorla_free; a null block gives "<null>".
std::string take(char* block, size_t n);

#endif
