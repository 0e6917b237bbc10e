// direct_lines OP [MODULE]: OP ("encode" or "decode") of every line of
// standard input, written as directly as a host can: input read in 64 KiB
// pieces, each line found with memchr and passed as it stands, each result
// and a newline gathered into 64 KiB of output. No checks, no escaping, no
// CR handling: the yardstick for what vorla-host's own work on a line
// costs (bench/count-instructions.sh). Lines longer than a piece are not
// handled.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "bound_module.h"

namespace {

constexpr size_t piece = size_t(1) << 16;
char input[2 * piece + 1];
char output[piece + 256];
size_t pending;

void flush() {
  if (pending > 0 && write(1, output, pending) != static_cast<ssize_t>(pending)) perror("write");
  pending = 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3 || (strcmp(argv[1], "encode") != 0 && strcmp(argv[1], "decode") != 0)) {
    fprintf(stderr, "usage: %s encode|decode [module path]\n", argv[0]);
    return 2;
  }
  bound_module bound;
  std::string error;
  if (!bind_module(argc == 3 ? argv[2] : module_default_path(), &bound, &error)) {
    fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const bool encoding = strcmp(argv[1], "encode") == 0;
  vorla_codec_fn call = encoding ? bound.encode : bound.decode;
  const size_t result_size = encoding ? 64 : 128;
  size_t have = 0;
  for (;;) {
    ssize_t got = read(0, input + have, 2 * piece - have);
    if (got <= 0) break;
    have += size_t(got);
    char* line = input;
    char* end;
    while ((end = static_cast<char*>(memchr(line, '\n', size_t(input + have - line)))) != nullptr) {
      *end = '\0';
      char* result = call(line);
      size_t n = strnlen(result, result_size);
      memcpy(output + pending, result, n);
      output[pending + n] = '\n';
      pending += n + 1;
      if (pending >= piece) flush();
      free(result);
      line = end + 1;
    }
    have = size_t(input + have - line);
    memmove(input, line, have);
  }
  flush();
  return 0;
}
