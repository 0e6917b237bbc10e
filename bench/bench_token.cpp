// encode and decode through the loaded module beside the same operations on
// OpenSSL's EVP interface, lean and careless, in one run; ends with the
// ratios of the time per call.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "bound_module.h"
#include "reference.h"

namespace {

bound_module bound;
char* token;

void run(benchmark::State& state, vorla_codec_fn call, const char* input) {
  for (auto _ : state) {
    char* result = call(input);
    benchmark::DoNotOptimize(result);
    free(result);
  }
}

void BM_module_encode(benchmark::State& state) { run(state, bound.encode, bench_text); }
void BM_reference_encode(benchmark::State& state) { run(state, reference_encode, bench_text); }
void BM_module_decode(benchmark::State& state) { run(state, bound.decode, token); }
void BM_reference_decode(benchmark::State& state) { run(state, reference_decode, token); }
void BM_lean_encode(benchmark::State& state) { run(state, lean_encode, bench_text); }
void BM_lean_decode(benchmark::State& state) { run(state, lean_decode, token); }

BENCHMARK(BM_module_encode);
BENCHMARK(BM_lean_encode);
BENCHMARK(BM_reference_encode);
BENCHMARK(BM_module_decode);
BENCHMARK(BM_lean_decode);
BENCHMARK(BM_reference_decode);

// Keeps the console output and notes the time per call of each benchmark:
// the median when there are repetitions, else the one run.
class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ns;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      const std::string& name = r.run_name.function_name;
      if (r.run_type == Run::RT_Iteration && r.repetitions <= 1) ns[name] = r.GetAdjustedRealTime();
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
        ns[name] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

// Both implementations must make the same bytes, or the timing compares
// different jobs.
void check_same_job() {
  char* mine = bound.encode(bench_text);
  char* theirs = reference_encode(bench_text);
  char* lean = lean_encode(bench_text);
  char* back = bound.decode(mine);
  char* back_ref = reference_decode(mine);
  char* back_lean = lean_decode(mine);
  bool same = mine && theirs && lean && back && back_ref && back_lean && memcmp(mine, theirs, 64) == 0 &&
              memcmp(mine, lean, 64) == 0 && memcmp(back, back_ref, 128) == 0 &&
              memcmp(back, back_lean, 128) == 0 && strcmp(back, bench_text) == 0;
  for (char* block : {theirs, lean, back, back_ref, back_lean}) free(block);
  if (!same) {
    fprintf(stderr, "bench_token: the reference's results differ from the module's\n");
    abort();
  }
  token = mine;
}

}  // namespace

// bench_token [--module=PATH] [Google Benchmark flags]: PATH defaults to the
// module built beside the program.
int main(int argc, char** argv) {
  std::string path = module_default_path();
  if (argc > 1 && strncmp(argv[1], "--module=", 9) == 0) {
    path = argv[1] + 9;
    argv[1] = argv[0];
    argc--;
    argv++;
  }
  std::string error;
  if (!bind_module(path, &bound, &error)) {
    fprintf(stderr, "bench_token: %s\n", error.c_str());
    return 1;
  }
  check_same_job();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* op : {"encode", "decode"}) {
    auto m = reporter.ns.find(std::string("BM_module_") + op);
    auto l = reporter.ns.find(std::string("BM_lean_") + op);
    auto r = reporter.ns.find(std::string("BM_reference_") + op);
    if (m == reporter.ns.end() || l == reporter.ns.end() || r == reporter.ns.end()) continue;
    printf("%s: module %.1f ns/call, lean %.1f, reference %.1f; module / lean %.2f, module / reference %.2f\n",
           op, m->second, l->second, r->second, m->second / l->second, m->second / r->second);
  }
  benchmark::Shutdown();
  free(token);
  return 0;
}
