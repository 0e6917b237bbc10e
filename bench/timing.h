// What the timing benchmarks share: one core to run on, and the median.
#ifndef VORLA_BENCH_TIMING_H
#define VORLA_BENCH_TIMING_H

#include <vector>

// stay_on_this_core keeps the process on the core it runs on: no migration
// between rounds, the caches stay warm. Nothing where the system cannot.
void stay_on_this_core();

// median is the middle of v, or the mean of the two middle values.
double median(std::vector<double> v);

#endif
