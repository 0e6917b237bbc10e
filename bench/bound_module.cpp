/*
 * Binds a module the way a host does: it opens the library, calls its exported MAGIC_BIND for a
 * table of named functions, and picks encode and decode out of it.
 */
#include "bound_module.h"

#include <string.h>

const char bench_text[] = "The quick brown fox jumps over t";
// 32 characters plus the terminating NUL: the text fills both 16-byte cipher blocks with no zero
// fill.
static_assert(sizeof bench_text == 33, "the bench text fills a token");

bool bind_module(const std::string& path, bound_module* bound, std::string* error) {
  // Cleared first, so a name the table lacks is still null at the check after the loop.
  bound->encode = nullptr;
  bound->decode = nullptr;
  const load_result loaded = module_open(path, &bound->module);
  if (loaded.status != module_loaded) {
    *error = "cannot load " + path + ": " + loaded.cause;
    return false;
  }
  auto bind = reinterpret_cast<vorla_bind_fn>(module_symbol(bound->module, "MAGIC_BIND"));
  if (bind == nullptr) {
    *error = path + " exports no MAGIC_BIND";
    return false;
  }
  const BIND_MODULE* record = bind();
  for (unsigned i = 0; i < record->function_count; i++) {
    const BIND_FUNCTION& f = record->functions[i];
    if (strcmp(f.name, "encode") == 0) bound->encode = reinterpret_cast<vorla_codec_fn>(f.function);
    if (strcmp(f.name, "decode") == 0) bound->decode = reinterpret_cast<vorla_codec_fn>(f.function);
  }
  if (bound->encode == nullptr || bound->decode == nullptr) {
    *error = path + ": the table lacks encode or decode";
    return false;
  }
  return true;
}
