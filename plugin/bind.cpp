#include "bind.h"

#include <stddef.h>

#if defined(_WIN32)
#include <windows.h>
#endif

// The host reads these records at fixed byte offsets; check them where they
// are defined, for whichever pointer size this build has.
static_assert(sizeof(BIND_FUNCTION) == 3 * sizeof(void*) + 2, "BIND_FUNCTION must be packed");
static_assert(offsetof(BIND_FUNCTION, function) == sizeof(void*), "BIND_FUNCTION.function");
static_assert(offsetof(BIND_FUNCTION, argument_count) == 2 * sizeof(void*), "argument_count");
static_assert(offsetof(BIND_FUNCTION, type_string) == 2 * sizeof(void*) + 2, "type_string");
static_assert(sizeof(BIND_MODULE) == 12 + 2 * sizeof(void*), "BIND_MODULE must be packed");
static_assert(offsetof(BIND_MODULE, function_count) == 10, "BIND_MODULE.function_count");
static_assert(offsetof(BIND_MODULE, functions) == 12, "BIND_MODULE.functions");
static_assert(offsetof(BIND_MODULE, name) == 12 + sizeof(void*), "BIND_MODULE.name");

namespace {

const char type_string[] = "AA";

using entry = void (*)(void);

const BIND_FUNCTION functions[3] = {
    {"encode", reinterpret_cast<entry>(&encode), 1, type_string},
    {"decode", reinterpret_cast<entry>(&decode), 1, type_string},
    {"test", reinterpret_cast<entry>(&test), 2, type_string},
};

#pragma pack(push, 1)
// A host may read past the 20 bytes of the record; what it finds there is zero.
struct padded_module {
  BIND_MODULE module;
  uint8_t trailing_zeros[16];
};
#pragma pack(pop)

const padded_module bound = {{{0}, 3, functions, "VORLA"}, {0}};

}  // namespace

const BIND_MODULE* VORLA_CALL MAGIC_BIND(void) { return &bound.module; }

char* VORLA_CALL test(const char* source, char* destination) {
  if (source == nullptr || destination == nullptr) return destination;
  char* out = destination;
  while ((*out++ = *source++) != '\0') {
  }
  return destination;
}

#if defined(_WIN32)
// Nothing to set up or tear down for any notification.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif
