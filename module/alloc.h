// The module's only heap: the canvas record, the bitmap block and the helper's id array.
//
// Everything goes through these two calls so that a test build (DRAVEL_ALLOC_FAULTS) can make any
// one allocation fail; the shipped module calls the C runtime directly.
#pragma once

#include <stddef.h>

void *ModCalloc(size_t count, size_t size);  // zero-filled, or null
void ModFree(void *block);                   // null is harmless
