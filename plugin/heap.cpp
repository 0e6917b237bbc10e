/*
 * Forwards the codec's heap calls to malloc and free.
 */
#include "heap.h"

#include <stdlib.h>

// The bytes come uninitialised.
void* token_alloc(size_t size) { return malloc(size); }

// Null does nothing.
void token_free(void* block) { free(block); }
