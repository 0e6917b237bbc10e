/* A VORLA host in C99: loads the module named on its command line, binds it
   through MAGIC_BIND, checks the record, encodes a text and decodes the token
   through the table, prints both and releases them with vorla_free.

   From a checkout, after a build of the native preset (which lays out the
   header as it is installed):

     cc -std=c99 -Wall -Wextra -Werror -Ibuild/native/include examples/host.c -ldl -o host
     ./host build/native/bin/Vorla.so 'hello, VORLA'

   From an installed package, with pkg-config:

     cc -std=c99 $(pkg-config --cflags vorla) host.c $(pkg-config --libs vorla) -o host
     ./host "$(pkg-config --variable=module vorla)" 'hello, VORLA'

   With MinGW-w64, leave out -ldl and name Vorla.dll. */
#define VORLA_NO_PROTOTYPES /* the functions come from the module at run time */
#include <stdio.h>
#include <string.h>

#include <vorla/bind.h>

#if defined(_WIN32)
#include <windows.h>
typedef HMODULE module_handle;
static module_handle load(const char* path) { return LoadLibraryA(path); }
static void* symbol(module_handle m, const char* name) {
  FARPROC f = GetProcAddress(m, name);
  void* p;
  memcpy(&p, &f, sizeof p);
  return p;
}
static void unload(module_handle m) { FreeLibrary(m); }
#else
#include <dlfcn.h>
typedef void* module_handle;
static module_handle load(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
static void* symbol(module_handle m, const char* name) { return dlsym(m, name); }
static void unload(module_handle m) { dlclose(m); }
#endif

/* find returns the table's entry of that name and argument count, or null. */
static const BIND_FUNCTION* find(const BIND_MODULE* record, const char* name, uint16_t arguments) {
  uint16_t i;
  for (i = 0; i < record->function_count; i++) {
    const BIND_FUNCTION* f = &record->functions[i];
    if (strcmp(f->name, name) == 0 && f->argument_count == arguments) return f;
  }
  return NULL;
}

int main(int argc, char** argv) {
  const char* text = argc > 2 ? argv[2] : "hello, VORLA";
  module_handle module;
  void* bind_symbol;
  vorla_bind_fn bind;
  vorla_free_fn release;
  const BIND_MODULE* record;
  const BIND_FUNCTION* encode_entry;
  const BIND_FUNCTION* decode_entry;
  vorla_codec_fn encode, decode;
  char* token;
  char* back;

  if (argc < 2) {
    fprintf(stderr, "usage: %s MODULE [TEXT]\n", argv[0]);
    return 2;
  }
  module = load(argv[1]);
  if (module == NULL) {
    fprintf(stderr, "host: cannot load %s\n", argv[1]);
    return 1;
  }
  /* A data pointer turns into a function pointer by copying its bytes,
     which C allows where a cast is not portable. */
  bind_symbol = symbol(module, "MAGIC_BIND");
  memcpy(&bind, &bind_symbol, sizeof bind);
  bind_symbol = symbol(module, "vorla_free");
  memcpy(&release, &bind_symbol, sizeof release);
  if (bind == NULL || release == NULL) {
    fprintf(stderr, "host: %s is no VORLA module (no MAGIC_BIND or vorla_free)\n", argv[1]);
    unload(module);
    return 1;
  }

  record = bind();
  encode_entry = record != NULL ? find(record, "encode", 1) : NULL;
  decode_entry = record != NULL ? find(record, "decode", 1) : NULL;
  if (record == NULL || strcmp(record->name, "VORLA") != 0 || encode_entry == NULL ||
      decode_entry == NULL) {
    fprintf(stderr, "host: %s does not bind as VORLA with encode and decode\n", argv[1]);
    unload(module);
    return 1;
  }
  /* void (*)(void) converts to any function pointer type and back. */
  encode = (vorla_codec_fn)encode_entry->function;
  decode = (vorla_codec_fn)decode_entry->function;

  token = encode(text);
  back = token != NULL ? decode(token) : NULL;
  if (token == NULL || back == NULL) {
    fprintf(stderr, "host: the module's heap could not supply a block\n");
    release(token);
    unload(module);
    return 1;
  }
  printf("module %s, %u functions\n", record->name, (unsigned)record->function_count);
  printf("token  %s\n", token);
  printf("text   %s\n", back);
  /* The results are the host's; vorla_free releases them to the heap that
     made them, whatever C runtime this host uses. */
  release(token);
  release(back);
  unload(module);
  return 0;
}
