/* A host project's program built against the installed package: it includes
   <vorla/bind.h> as installed and loads the module from the path the package
   gives. */
#define VORLA_NO_PROTOTYPES
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vorla/bind.h>

int main(void) {
  void* module = dlopen(VORLA_MODULE, RTLD_NOW);
  void* symbols[2];
  vorla_bind_fn bind;
  vorla_free_fn release;
  vorla_codec_fn encode;
  char* token;
  if (module == NULL) {
    fprintf(stderr, "consumer: cannot load %s\n", VORLA_MODULE);
    return 1;
  }
  symbols[0] = dlsym(module, "MAGIC_BIND");
  symbols[1] = dlsym(module, "vorla_free");
  memcpy(&bind, &symbols[0], sizeof bind);
  memcpy(&release, &symbols[1], sizeof release);
  if (bind == NULL || release == NULL) return 1;
  encode = (vorla_codec_fn)bind()->functions[0].function;
  token = encode("hello");
  printf("%s %s\n", VORLA_MODULE, token);
  release(token);
  dlclose(module);
  return 0;
}
