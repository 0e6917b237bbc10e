// bench_calls IMPL OP N [MODULE | junkC]: N calls of one token operation,
// IMPL being "module" (the loaded module, bound as a host binds it), "lean"
// (OpenSSL EVP, the cipher fetched once) or "reference" (OpenSSL EVP as a
// careless host writes it, fetching the cipher on every call), OP "encode"
// or "decode"; with junkC, decode of a 1 MiB token of character C. Made to
// run under callgrind: the instructions of N calls are the count of a run of
// 2N less that of N.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "bound_module.h"
#if VORLA_WITH_OPENSSL
#include "reference.h"
#endif

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) {
    fprintf(stderr, "usage: %s module|lean|reference encode|decode N [module path]\n", argv[0]);
    return 2;
  }
  std::string impl = argv[1], op = argv[2];
  long n = strtol(argv[3], nullptr, 10);
  if (n < 0 || (op != "encode" && op != "decode")) {
    fprintf(stderr, "%s: bad operation or count\n", argv[0]);
    return 2;
  }

  bound_module bound;
  std::string error;
  const bool module_given = argc == 5 && strncmp(argv[4], "junk", 4) != 0;
  if (!bind_module(module_given ? argv[4] : module_default_path(), &bound, &error)) {
    fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  vorla_codec_fn encode = bound.encode, decode = bound.decode;
  if (impl == "reference" || impl == "lean") {
#if VORLA_WITH_OPENSSL
    encode = impl == "lean" ? lean_encode : reference_encode;
    decode = impl == "lean" ? lean_decode : reference_decode;
#else
    fprintf(stderr, "%s: built without OpenSSL, no reference\n", argv[0]);
    return 2;
#endif
  } else if (impl != "module") {
    fprintf(stderr, "%s: no implementation %s\n", argv[0], impl.c_str());
    return 2;
  }

  // The token comes from the module, and one call of each kind runs before
  // the loop, so lazy binding and first-use set-up fall outside it.
  char* token = bound.encode(bench_text);
  char* warm = encode(bench_text);
  char* back = decode(token);
  if (token == nullptr || warm == nullptr || back == nullptr || strcmp(warm, token) != 0 ||
      strcmp(back, bench_text) != 0) {
    fprintf(stderr, "%s: %s does not make the module's token\n", argv[0], impl.c_str());
    return 1;
  }
  free(warm);
  free(back);

  vorla_codec_fn call = op == "encode" ? encode : decode;
  const char* input = op == "encode" ? bench_text : token;
  // JUNK C: decode of a 1 MiB token of character C, none in the alphabet.
  std::string junk;
  if (argc == 5 && strncmp(argv[4], "junk", 4) == 0 && argv[4][4] != '\0') {
    junk = "[sx01" + std::string(size_t(1) << 20, argv[4][4]) + "]";
    input = junk.c_str();
  }
  for (long i = 0; i < n; i++) free(call(input));
  free(token);
  return 0;
}
