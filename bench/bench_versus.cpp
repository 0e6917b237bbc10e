// bench_versus BEFORE AFTER [ROUNDS [CALLS]]: the time of encode and decode
// in two builds of the module, loaded side by side in one process and bound
// as a host binds them, timed in turn on one core (before, after, before,
// ...) so that a drift of the machine's speed falls on both alike. Prints,
// per operation, the median ns a call of each and the median, minimum and
// maximum of the per-round ratio after / before. Both builds must make the
// same token.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>


#include "bound_module.h"
#include "timing.h"

namespace {

double ns_per_call(vorla_codec_fn call, const char* input, long calls) {
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < calls; i++) free(call(input));
  const auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(end - start).count() / double(calls);
}


}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) {
    fprintf(stderr, "usage: %s BEFORE AFTER [ROUNDS [CALLS]]\n", argv[0]);
    return 2;
  }
  bound_module before, after;
  std::string error;
  if (!bind_module(argv[1], &before, &error) || !bind_module(argv[2], &after, &error)) {
    fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const long rounds = argc > 3 ? strtol(argv[3], nullptr, 10) : 15;
  const long calls = argc > 4 ? strtol(argv[4], nullptr, 10) : 200000;
  char* token = before.encode(bench_text);
  char* other = after.encode(bench_text);
  if (token == nullptr || other == nullptr || strcmp(token, other) != 0) {
    fprintf(stderr, "%s: the two builds make different tokens\n", argv[0]);
    return 1;
  }
  free(other);
  stay_on_this_core();
  printf("| operation | before, ns | after, ns | after / before (median, min-max of %ld rounds) |\n|---|---|---|---|\n",
         rounds);
  for (int op = 0; op < 2; op++) {
    const char* input = op == 0 ? bench_text : token;
    vorla_codec_fn b = op == 0 ? before.encode : before.decode;
    vorla_codec_fn a = op == 0 ? after.encode : after.decode;
    ns_per_call(b, input, calls / 10);  // warm
    ns_per_call(a, input, calls / 10);
    std::vector<double> tb, ta, ratio;
    for (long r = 0; r < rounds; r++) {
      // Who goes first alternates too.
      double x, y;
      if (r % 2 == 0) {
        x = ns_per_call(b, input, calls);
        y = ns_per_call(a, input, calls);
      } else {
        y = ns_per_call(a, input, calls);
        x = ns_per_call(b, input, calls);
      }
      tb.push_back(x);
      ta.push_back(y);
      ratio.push_back(y / x);
    }
    printf("| %s | %.1f | %.1f | %.3f (%.3f-%.3f) |\n", op == 0 ? "encode" : "decode", median(tb), median(ta),
           median(ratio), *std::min_element(ratio.begin(), ratio.end()),
           *std::max_element(ratio.begin(), ratio.end()));
  }
  free(token);
  return 0;
}
