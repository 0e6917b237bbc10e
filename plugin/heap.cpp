#include "heap.h"

#include <stdlib.h>

void* token_alloc(size_t size) { return malloc(size); }
