// The module a command binds: found where --module or the default says,
// its encode and decode taken by one routine.
#ifndef VORLA_HOST_MODULE_H
#define VORLA_HOST_MODULE_H

#include <stddef.h>

#include <string>

#include "binding.h"
#include "failure.h"
#include "plugin/bind.h"

// codec is the module's encode and decode, and what releases their results.
struct codec {
  vorla_codec_fn encode;
  vorla_codec_fn decode;
  vorla_free_fn release;
};

// bind_module_named binds the module at path, the one --module names (empty:
// the default one).
failure bind_module_named(const std::string& path, bound_module* module);

// take_codec takes the module's encode (where with_encode) and decode (where
// with_decode) into c, with its release: every command's binding of them.
failure take_codec(const bound_module& module, bool with_encode, bool with_decode, codec* c);

// bind_codec opens the module and takes its encode and decode (decode only
// where with_decode).
failure bind_codec(const std::string& path, bound_module* module, codec* c, bool with_decode = true);

// module_returned_null is the failure of a module's function (whose: "the
// module's encode") that returned no result, whichever command called it.
failure module_returned_null(const std::string& whose);

// bounded_length is the length of the string at s, at most limit: a block a
// module returned is read no further than its terminator or its size.
size_t bounded_length(const char* s, size_t limit);

#endif
