// A source for in-process tests whose reads end at the offsets given, as a
// pipe or a slow file hands input out, and every such split near a turn.
#ifndef VORLA_HOST_TESTS_SPLIT_SOURCE_H
#define VORLA_HOST_TESTS_SPLIT_SOURCE_H

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "failure.h"

// A source whose reads end at the offsets given (and wherever the reader
// asks for less), as a pipe or a slow file may hand input out.
struct split_source {
  std::string bytes;
  std::vector<size_t> splits;  // ascending
  size_t at;
};

inline failure read_split(void* source, char* to, size_t n, size_t* got) {
  split_source* s = static_cast<split_source*>(source);
  size_t until = s->bytes.size();
  for (size_t split : s->splits) {
    if (split > s->at) {
      until = std::min(until, split);
      break;
    }
  }
  size_t k = std::min(n, until - s->at);
  memcpy(to, s->bytes.data() + s->at, k);
  s->at += k;
  *got = k;
  return succeeded();
}

// splits_around is every single split within reach of each offset given.
inline std::vector<std::vector<size_t>> splits_around(const std::vector<size_t>& offsets, size_t reach) {
  std::vector<std::vector<size_t>> all = {{}};
  for (size_t o : offsets) {
    for (size_t k = o > reach ? o - reach : 1; k <= o + reach; k++) all.push_back({k});
  }
  return all;
}

#endif
