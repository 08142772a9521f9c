// Resident memory: what a canvas adds to the host process, next to the allocation floor (zero-
// filled blocks of the record's and the bitmap block's sizes, left untouched).
//
// Each figure is taken in a child process forked from the benchmark before anything large has
// been allocated or released, so that every figure starts from the same allocator state; the
// parent is never changed by a measurement.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "bench/rig.h"

namespace bench {

// Resident KiB that run adds in a fresh child, after prepare has run there unmeasured; negative
// when the child failed.
double residentGrowthKiB(const std::function<void()> &prepare, const std::function<void()> &run);

struct MemoryFigures {
    double canvasKiB;  // one new canvas
    double floorKiB;   // calloc of the same sizes, untouched
    double fullKiB;    // one canvas after 1000 strokes of 999 points
    double recordKiB;  // the canvas record's size plus the bitmap block's, for scale
    // The same two in a process that has made and released canvases before: glibc then serves
    // blocks of these sizes from its heap and clears them, so every page is touched, floor and
    // module alike.
    double canvasAfterReleaseKiB;
    double floorAfterReleaseKiB;
};

MemoryFigures measureMemory(Rig &rig);

// The memory table's rows, markdown.
std::vector<std::string> memoryRows(const MemoryFigures &figures);

}  // namespace bench
