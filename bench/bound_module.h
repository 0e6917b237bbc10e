// The module as a host holds it: loaded at run time, its codec functions
// taken from the table MAGIC_BIND returns.
#ifndef VORLA_BENCH_BOUND_MODULE_H
#define VORLA_BENCH_BOUND_MODULE_H

#include <string>

#include "loader.h"
#include "plugin/bind.h"

struct bound_module {
  loaded_module module;
  vorla_codec_fn encode;
  vorla_codec_fn decode;
};

// bind_module loads the module at path and binds encode and decode through
// its table; on failure it says why in *error.
bool bind_module(const std::string& path, bound_module* bound, std::string* error);

// bench_text is the text every benchmark encodes: 32 bytes, a whole token.
extern const char bench_text[];

#endif
