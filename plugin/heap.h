// The one seam between the token codec and the heap, so that tests can make
// any allocation fail.
#ifndef VORLA_PLUGIN_HEAP_H
#define VORLA_PLUGIN_HEAP_H

#include <stddef.h>

// token_alloc returns size bytes from the C runtime's heap, or null. Blocks
// it returns are released, by whoever owns them, with free.
void* token_alloc(size_t size);

#endif
