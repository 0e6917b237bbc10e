#include "fault_heap.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "plugin/heap.h"

namespace {
std::atomic<long> fail_index{-1};
std::atomic<long> attempts{0};
std::atomic<long> granted{0};
std::atomic<long> live{0};
}  // namespace

void fault_heap_fail_at(long index) {
  attempts = 0;
  granted = 0;
  fail_index = index;
}

long fault_heap_granted() { return granted; }

long fault_heap_live() { return live; }

void token_free(void* block) {
  if (block != nullptr) live--;
  free(block);
}

void* token_alloc(size_t size) {
  if (attempts++ == fail_index) return nullptr;
  void* p = malloc(size);
  if (p != nullptr) {
    // A block comes with what its last owner left, as a reused heap's does,
    // so a byte the codec does not write is seen.
    memset(p, fault_heap_fill, size);
    granted++;
    live++;
  }
  return p;
}
