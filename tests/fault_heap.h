// A heap for the token codec whose allocations can be made to fail and whose
// blocks come dirty.
#ifndef VORLA_TESTS_FAULT_HEAP_H
#define VORLA_TESTS_FAULT_HEAP_H

#include <stddef.h>

// Every block the heap grants starts filled with this byte, not zero.
constexpr unsigned char fault_heap_fill = 0xa5;

// fault_heap_fail_at makes the allocation with that index (0 = the next one)
// fail; a negative index fails none.
void fault_heap_fail_at(long index);

// fault_heap_granted counts the allocations that succeeded since the last
// fault_heap_fail_at.
long fault_heap_granted();

// fault_heap_live counts the blocks allocated and not yet released.
long fault_heap_live();

#endif
