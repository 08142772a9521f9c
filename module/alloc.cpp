#include "module/alloc.h"

#include <stdlib.h>

#include "module/visibility.h"

#ifdef DRAVEL_ALLOC_FAULTS
// Test builds only: the nth allocation from now fails, counted as every fault knob counts
// (docs/testing.md).
static int gFailCountdown;

extern "C" DRAVEL_EXPORT void dravel_fail_allocation(int nth) { gFailCountdown = nth; }

static bool ShouldFail() { return gFailCountdown > 0 && --gFailCountdown == 0; }
#else
static bool ShouldFail() { return false; }
#endif

void *ModCalloc(size_t count, size_t size) { return ShouldFail() ? nullptr : calloc(count, size); }

void ModFree(void *block) { free(block); }
