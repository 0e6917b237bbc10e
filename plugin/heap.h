// The one seam between the token codec and the heap, so that tests can make
// any allocation fail.
#ifndef VORLA_PLUGIN_HEAP_H
#define VORLA_PLUGIN_HEAP_H

#include <stddef.h>

// token_alloc returns size bytes from the C runtime's heap, or null. Blocks
// it returns are released, by whoever owns them, with token_free, which is
// the C runtime's free, so a host may call its own free where that is the
// same runtime's.
void* token_alloc(size_t size);
void token_free(void* block);

#endif
