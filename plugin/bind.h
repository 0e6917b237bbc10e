/* The VORLA module's face towards its host: the binding records that
   MAGIC_BIND returns, the exported functions and their types. A host in C99
   or later, or C++98 or later, includes it as it is.

   A host loads the module (Vorla.dll, Vorla.so), calls MAGIC_BIND once, reads
   the module name and function table from the record, and calls the listed
   functions through the table. The same functions are exported by name; on
   Windows also by ordinal: MAGIC_BIND 1, decode 2, encode 3, test 4, and
   vorla_free 5, which is outside the table. All use the C calling convention
   (__cdecl: the caller removes the arguments) and plain, undecorated names.

   Ownership: encode and decode return a new heap block that belongs to the
   caller. Release it with vorla_free, which works from any host. A host
   built against the same C runtime as the module (msvcrt.dll for Vorla.dll,
   the system's libc for Vorla.so) may call its own free instead; a host with
   another runtime (an MSVC program with its own CRT, Python, C#) must use
   vorla_free.

   Threads: the functions keep no state and may run on any number of threads
   at once.

   A host that loads the module at run time and needs only the records and
   the function types defines VORLA_NO_PROTOTYPES before including this file,
   which then declares no functions (and so none that clash with its own). */
#ifndef VORLA_PLUGIN_BIND_H
#define VORLA_PLUGIN_BIND_H

#include <stdint.h>

#if defined(_WIN32)
#define VORLA_CALL __cdecl
#else
#define VORLA_CALL
#endif

/* Only the module itself marks its exports; a host including this header for
   the record layout gets plain declarations. On Windows the module's .def
   file alone declares them, with their ordinals: an attribute as well would
   declare each twice, which lld warns of. */
#if !defined(VORLA_BUILDING_MODULE) || defined(_WIN32)
#define VORLA_EXPORT
#else
#define VORLA_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)
/* BIND_FUNCTION is one entry of the function table. Byte-packed with native
   pointers: 14 bytes where a pointer takes 4 (offsets 0, 4, 8, 10), 26 where
   it takes 8 (offsets 0, 8, 16, 18). */
typedef struct BIND_FUNCTION {
  const char* name;         /* name the host binds the function by */
  void (*function)(void);   /* entry address; the same code as the export of that name */
  uint16_t argument_count;  /* number of arguments it takes, in the machine's byte order */
  const char* type_string;  /* "AA" for every entry, one shared string: the type letters
                               the host this module was made for reads. The module puts no
                               other meaning in them; every function here takes and returns
                               8-bit zero-terminated strings (test's second argument a
                               writable buffer), so a host may ignore the letters */
} BIND_FUNCTION;

/* BIND_MODULE is the record MAGIC_BIND returns: 20 bytes where a pointer
   takes 4 (offsets 0, 10, 12, 16), 28 where it takes 8 (offsets 0, 10, 12,
   20). In the module's data it is followed by 16 zero bytes. */
typedef struct BIND_MODULE {
  uint8_t leading[10];             /* all zero */
  uint16_t function_count;         /* 3, in the machine's byte order */
  const BIND_FUNCTION* functions;  /* encode, decode, test, contiguous, no terminator */
  const char* name;                /* "VORLA" */
} BIND_MODULE;
#pragma pack(pop)

/* The sizes a host reads the records at, checked where the compiler can. */
#define VORLA_BIND_FUNCTION_SIZE (sizeof(void*) == 4 ? 14 : 26)
#define VORLA_BIND_MODULE_SIZE (sizeof(void*) == 4 ? 20 : 28)
#if defined(__cplusplus) && (__cplusplus >= 201103L || (defined(_MSC_VER) && _MSC_VER >= 1600))
static_assert(sizeof(BIND_FUNCTION) == VORLA_BIND_FUNCTION_SIZE, "BIND_FUNCTION must be packed");
static_assert(sizeof(BIND_MODULE) == VORLA_BIND_MODULE_SIZE, "BIND_MODULE must be packed");
#elif !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(BIND_FUNCTION) == VORLA_BIND_FUNCTION_SIZE, "BIND_FUNCTION must be packed");
_Static_assert(sizeof(BIND_MODULE) == VORLA_BIND_MODULE_SIZE, "BIND_MODULE must be packed");
#endif

/* The token: VORLA_TOKEN_TAG, VORLA_TOKEN_PAYLOAD_LENGTH Base64 characters
   (RFC 4648: 32 bytes as 43 digits and "="), "]": VORLA_TOKEN_LENGTH
   characters. encode takes the first VORLA_TEXT_LIMIT
   bytes of a text; its result block holds VORLA_ENCODE_RESULT_SIZE bytes,
   decode's VORLA_DECODE_RESULT_SIZE. */
#define VORLA_TOKEN_TAG "[sx01"
#define VORLA_TOKEN_PAYLOAD_LENGTH 44
#define VORLA_TOKEN_LENGTH 50
#define VORLA_TEXT_LIMIT 32
#define VORLA_ENCODE_RESULT_SIZE 64
#define VORLA_DECODE_RESULT_SIZE 128

/* The functions' types, for a host that binds through the table, by name or
   by ordinal. */
typedef const BIND_MODULE*(VORLA_CALL* vorla_bind_fn)(void);
typedef char*(VORLA_CALL* vorla_codec_fn)(const char* input);
typedef char*(VORLA_CALL* vorla_test_fn)(const char* source, char* destination);
typedef void(VORLA_CALL* vorla_free_fn)(void* block);

#if !defined(VORLA_NO_PROTOTYPES)
/* MAGIC_BIND returns the module's one static record, the same address on
   every call. The record and all it points to are constant for as long as
   the module is loaded. */
VORLA_EXPORT const BIND_MODULE* VORLA_CALL MAGIC_BIND(void);

/* encode turns text into a 50-character token "[sx01" + Base64 of the
   AES-128-CBC encryption of its first 32 bytes, zero-padded to 32, + "]".
   Bytes after the 32nd take no part. A null text counts as "".
   Returns a new 64-byte heap block holding the zero-terminated token, or
   null when the heap cannot supply it. The block is the caller's: release it
   with vorla_free. */
VORLA_EXPORT char* VORLA_CALL encode(const char* text);

/* decode turns a token back into its text. It reads the whole string up to
   its terminator (to find the last character), drops the first five and the
   last character unseen, skips every non-Base64 character between them and
   decrypts the first 32 bytes they make (zero bytes where fewer); characters
   after the 32nd byte is assembled take no part. A token that another key made, or
   that is damaged, decrypts to unrelated bytes; one shorter than six
   characters, or a null pointer, gives the empty text.
   Returns a new 128-byte heap block: the 32 decrypted bytes and 96 zero
   bytes, so it reads as a string of at most 32 bytes. Null when the heap
   cannot supply it; release it with vorla_free. */
VORLA_EXPORT char* VORLA_CALL decode(const char* token);

/* test copies source, terminator included, into destination, which must be
   large enough, and returns destination. A null source or destination writes
   nothing. */
VORLA_EXPORT char* VORLA_CALL test(const char* source, char* destination);

/* vorla_free releases a block that encode or decode returned, with the heap
   that made it; a null block is ignored. Not in the function table: bind it
   by name (or ordinal 5 on Windows). */
VORLA_EXPORT void VORLA_CALL vorla_free(void* block);
#endif

#ifdef __cplusplus
}
#endif

#endif
