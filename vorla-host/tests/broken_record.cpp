// Test fixture: a module whose MAGIC_BIND returns a record a host must not
// trust. Built once per fault; the FAULT_ definition picks it.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

// Built as a host's own module would be: the records from bind.h, the
// exports marked here.
#define VORLA_NO_PROTOTYPES
#include "plugin/bind.h"

#if defined(_WIN32)
#define FIXTURE_EXPORT extern "C" __declspec(dllexport)
#else
#define FIXTURE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

using entry = void (*)(void);

[[maybe_unused]] char* copy_of(const char* text) {
  char* block = static_cast<char*>(malloc(strlen(text) + 1));
  if (block != nullptr) strcpy(block, text);
  return block;
}

[[maybe_unused]] char* VORLA_CALL from_table(const char*) { return copy_of("from the table"); }

// An address no process maps: the first page is never readable.
[[maybe_unused]] const char* const unmapped = reinterpret_cast<const char*>(uintptr_t(8));

#if defined(FAULT_null_table)
const BIND_MODULE record = {{0}, 3, nullptr, "VORLA"};
#elif defined(FAULT_no_functions)
const BIND_FUNCTION table[1] = {{"encode", reinterpret_cast<entry>(&from_table), 1, "AA"}};
const BIND_MODULE record = {{0}, 0, table, "VORLA"};
#elif defined(FAULT_many_functions)
const BIND_FUNCTION table[1] = {{"encode", reinterpret_cast<entry>(&from_table), 1, "AA"}};
const BIND_MODULE record = {{0}, 60000, table, "VORLA"};
#elif defined(FAULT_bad_name)
const BIND_FUNCTION table[3] = {
    {"encode", reinterpret_cast<entry>(&from_table), 1, "AA"},
    {unmapped, reinterpret_cast<entry>(&from_table), 1, "AA"},
    {"test", reinterpret_cast<entry>(&from_table), 2, "AA"},
};
const BIND_MODULE record = {{0}, 3, table, "VORLA"};
#elif defined(FAULT_null_entry)
const BIND_FUNCTION table[3] = {
    {"encode", reinterpret_cast<entry>(&from_table), 1, "AA"},
    {"decode", nullptr, 1, "AA"},
    {"test", reinterpret_cast<entry>(&from_table), 2, "AA"},
};
const BIND_MODULE record = {{0}, 3, table, "VORLA"};
#elif defined(FAULT_no_token) || defined(FAULT_null_result)
// A record as a VORLA host expects it, its exports in the table, over an
// encode that makes no token: it gives back a text that is none, or (with
// decode) nothing at all, as a module whose heap is exhausted does.
}  // namespace
FIXTURE_EXPORT char* VORLA_CALL encode(const char* text);
FIXTURE_EXPORT char* VORLA_CALL decode(const char* token);
FIXTURE_EXPORT char* VORLA_CALL test(const char* source, char* destination);
namespace {
const BIND_FUNCTION table[3] = {
    {"encode", reinterpret_cast<entry>(&encode), 1, "AA"},
    {"decode", reinterpret_cast<entry>(&decode), 1, "AA"},
    {"test", reinterpret_cast<entry>(&test), 2, "AA"},
};
const BIND_MODULE record = {{0}, 3, table, "VORLA"};
#elif defined(FAULT_unexpected)
// Readable and usable, but not what a VORLA host expects: a host binding
// encode gets the table's function, which is not the export of that name.
const BIND_FUNCTION table[4] = {
    {"encode", reinterpret_cast<entry>(&from_table), 1, "AA"},
    {"decode", reinterpret_cast<entry>(&from_table), 2, "AA"},
    {"tset", reinterpret_cast<entry>(&from_table), 2, "AB"},
    {"encode", reinterpret_cast<entry>(&from_table), 1, "AA"},
};
const BIND_MODULE record = {{0, 0, 7}, 4, table, "OTHER"};
#endif

}  // namespace

FIXTURE_EXPORT const BIND_MODULE* VORLA_CALL MAGIC_BIND(void) {
#if defined(FAULT_null_record)
  return nullptr;
#elif defined(FAULT_unreadable_record)
  return reinterpret_cast<const BIND_MODULE*>(unmapped);
#else
  return &record;
#endif
}

#if defined(FAULT_unexpected)
FIXTURE_EXPORT char* VORLA_CALL encode(const char*) { return copy_of("from the export"); }
#elif defined(FAULT_no_token) || defined(FAULT_null_result)
char* VORLA_CALL encode(const char*) {
#if defined(FAULT_no_token)
  return copy_of("not a token");
#else
  return nullptr;
#endif
}
char* VORLA_CALL decode(const char*) {
#if defined(FAULT_no_token)
  return static_cast<char*>(calloc(1, VORLA_DECODE_RESULT_SIZE));
#else
  return nullptr;
#endif
}
char* VORLA_CALL test(const char* source, char* destination) { return strcpy(destination, source); }
#endif
