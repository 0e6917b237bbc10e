/* A hostile host: linked with -rdynamic, it exports an encode, a decode and a
   test of its own (test of another type), and it may load another module
   with RTLD_GLOBAL before the module under test, as a host holding two keys
   does. The module's table and exports must still be the module's own code.

     interposing_host MODULE [OTHER_MODULE]

   Prints one line per check that fails and exits 1 if any did. */
#define VORLA_NO_PROTOTYPES /* the names below are the host's own */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "plugin/bind.h"

/* The host's own functions of the module's names. */
static char host_text[] = "the host's own function";
char* encode(const char* text) {
  (void)text;
  return host_text;
}
char* decode(const char* token) {
  (void)token;
  return host_text;
}
int test(void) { return 0; }

static int failures = 0;

static void check(int ok, const char* what, const char* name) {
  if (!ok) {
    printf("FAILED: %s: %s\n", name, what);
    failures++;
  }
}

static void* symbol(void* module, const char* name) { return dlsym(module, name); }

static void* entry_address(const BIND_FUNCTION* f) {
  void* p;
  memcpy(&p, &f->function, sizeof p);
  return p;
}

int main(int argc, char** argv) {
  void* other = NULL;
  void* module;
  vorla_bind_fn bind;
  vorla_free_fn release;
  vorla_codec_fn own_encode, table_encode, table_decode;
  vorla_test_fn table_test;
  const BIND_MODULE* record;
  char* token;
  char* own_token;
  char* text;
  char copy[16];
  const char* names[3] = {"encode", "decode", "test"};
  void* host_functions[3];
  int i;

  host_functions[0] = (void*)(size_t)&encode;
  host_functions[1] = (void*)(size_t)&decode;
  host_functions[2] = (void*)(size_t)&test;
  if (argc < 2) {
    fprintf(stderr, "usage: %s MODULE [OTHER_MODULE]\n", argv[0]);
    return 2;
  }
  if (argc > 2) {
    other = dlopen(argv[2], RTLD_NOW | RTLD_GLOBAL);
    if (other == NULL) {
      fprintf(stderr, "cannot load %s: %s\n", argv[2], dlerror());
      return 2;
    }
  }
  module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (module == NULL) {
    fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
    return 2;
  }
  memcpy(&bind, (void*[]){symbol(module, "MAGIC_BIND")}, sizeof bind);
  memcpy(&release, (void*[]){symbol(module, "vorla_free")}, sizeof release);
  memcpy(&own_encode, (void*[]){symbol(module, "encode")}, sizeof own_encode);
  if (bind == NULL || release == NULL || own_encode == NULL) {
    fprintf(stderr, "%s lacks an export\n", argv[1]);
    return 2;
  }
  record = bind();
  if (record == NULL || record->function_count != 3) {
    fprintf(stderr, "%s gives no record of three functions\n", argv[1]);
    return 2;
  }

  for (i = 0; i < 3; i++) {
    void* in_table = entry_address(&record->functions[i]);
    check(in_table == symbol(module, names[i]), "the table's entry is the module's own export", names[i]);
    check(in_table != host_functions[i], "the table's entry is not the host's function", names[i]);
    if (other != NULL) {
      check(in_table != symbol(other, names[i]), "the table's entry is not the other module's export",
            names[i]);
    }
  }

  memcpy(&table_encode, (void*[]){entry_address(&record->functions[0])}, sizeof table_encode);
  memcpy(&table_decode, (void*[]){entry_address(&record->functions[1])}, sizeof table_decode);
  memcpy(&table_test, (void*[]){entry_address(&record->functions[2])}, sizeof table_test);
  if (failures > 0) return 1; /* calling the host's test as the module's would crash */

  token = table_encode("hello");
  own_token = own_encode("hello");
  check(token != NULL && own_token != NULL && strcmp(token, own_token) == 0,
        "the table's token is the export's", "encode");
  if (other != NULL && token != NULL) {
    vorla_codec_fn other_encode;
    vorla_free_fn other_release;
    char* other_token;
    memcpy(&other_encode, (void*[]){symbol(other, "encode")}, sizeof other_encode);
    memcpy(&other_release, (void*[]){symbol(other, "vorla_free")}, sizeof other_release);
    other_token = other_encode("hello");
    check(strcmp(token, other_token) != 0, "the token is under the module's key, not the other's",
          "encode");
    other_release(other_token);
  }
  text = token != NULL ? table_decode(token) : NULL;
  check(text != NULL && strcmp(text, "hello") == 0, "the table's decode gives the text back", "decode");
  check(table_test("copy", copy) == copy && strcmp(copy, "copy") == 0, "the table's test copies",
        "test");
  release(text);
  release(own_token);
  release(token);
  dlclose(module);
  if (other != NULL) dlclose(other);
  if (failures == 0) printf("the module's table and exports are its own code\n");
  return failures == 0 ? 0 : 1;
}
