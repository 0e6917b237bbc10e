/*
 * Pins the calling thread to its current core, and takes medians by sorting a copy.
 */
#include "timing.h"

#include <algorithm>

#if defined(__linux__)
#include <sched.h>
#endif

void stay_on_this_core() {
#if defined(__linux__)
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  sched_setaffinity(0, sizeof one, &one);
#endif
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // Needs a non-empty v; 1, 2, 4, 9 gives (2 + 4) / 2 = 3.
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}
