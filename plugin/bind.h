// The VORLA module's face towards its host: the binding records that
// MAGIC_BIND returns and the four exported functions.
//
// A host loads the module (Vorla.dll, Vorla.so), calls MAGIC_BIND once, reads
// the module name and function table from the record, and calls the listed
// functions through the table. The same functions are exported by name; on
// Windows also by ordinal: MAGIC_BIND 1, decode 2, encode 3, test 4. All use
// the C calling convention (the caller removes the arguments) and plain,
// undecorated names.
#ifndef VORLA_PLUGIN_BIND_H
#define VORLA_PLUGIN_BIND_H

#include <stdint.h>

#if defined(_WIN32)
#define VORLA_CALL __cdecl
#else
#define VORLA_CALL
#endif

// Only the module itself marks its exports; a host including this header for
// the record layout gets plain declarations.
#if !defined(VORLA_BUILDING_MODULE)
#define VORLA_EXPORT
#elif defined(_WIN32)
#define VORLA_EXPORT __declspec(dllexport)
#else
#define VORLA_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)
// BIND_FUNCTION is one entry of the function table. Byte-packed with native
// pointers: 14 bytes where a pointer takes 4 (offsets 0, 4, 8, 10), 26 where
// it takes 8 (offsets 0, 8, 16, 18).
typedef struct BIND_FUNCTION {
  const char* name;         // name the host binds the function by
  void (*function)(void);   // entry address; the same code as the export of that name
  uint16_t argument_count;  // number of arguments it takes
  const char* type_string;  // type letters for the host, "AA" for every entry
} BIND_FUNCTION;

// BIND_MODULE is the record MAGIC_BIND returns: 20 bytes where a pointer takes
// 4 (offsets 0, 10, 12, 16), 28 where it takes 8 (offsets 0, 10, 12, 20). In
// the module's data it is followed by 16 zero bytes.
typedef struct BIND_MODULE {
  uint8_t leading[10];               // all zero
  uint16_t function_count;           // 3
  const BIND_FUNCTION* functions;    // encode, decode, test, contiguous, no terminator
  const char* name;                  // "VORLA"
} BIND_MODULE;
#pragma pack(pop)

// MAGIC_BIND returns the module's one static record, the same address on
// every call. The record and all it points to are constant for as long as the
// module is loaded.
VORLA_EXPORT const BIND_MODULE* VORLA_CALL MAGIC_BIND(void);

// encode turns text into a 50-character token "[sx01" + Base64 of the
// AES-128-CBC encryption of its first 32 bytes, zero-padded to 32, + "]".
// Bytes after the 32nd take no part. A null text counts as "".
// Returns a new 64-byte heap block holding the zero-terminated token, or null
// when the heap cannot supply it. The block is the caller's: the module never
// frees it (release it with the C runtime's free, as the module's heap is
// that runtime's).
VORLA_EXPORT char* VORLA_CALL encode(const char* text);

// decode turns a token back into its text. It drops the first five and the
// last character unseen, skips every non-Base64 character between them,
// decrypts the first 32 bytes they make (zero bytes where fewer) and stops
// reading once 32 bytes are assembled. A token that another key made, or that
// is damaged, decrypts to unrelated bytes; one shorter than six characters,
// or a null pointer, gives the empty text.
// Returns a new 128-byte heap block: the 32 decrypted bytes and 96 zero bytes,
// so it reads as a string of at most 32 bytes. Null when the heap cannot
// supply it; ownership as for encode.
VORLA_EXPORT char* VORLA_CALL decode(const char* token);

// test copies source, terminator included, into destination, which must be
// large enough, and returns destination. A null source or destination writes
// nothing.
VORLA_EXPORT char* VORLA_CALL test(const char* source, char* destination);

// Function types for a host that binds through the table or by name.
typedef const BIND_MODULE*(VORLA_CALL* vorla_bind_fn)(void);
typedef char*(VORLA_CALL* vorla_codec_fn)(const char* input);
typedef char*(VORLA_CALL* vorla_test_fn)(const char* source, char* destination);

#ifdef __cplusplus
}
#endif

#endif
