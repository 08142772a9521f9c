// Before anything is timed: each floor must make the very calls the module makes, or its ratio
// means nothing. Each check runs the module and its floor against the same host and compares
// what the host saw. Each returns an empty text when they match, else what differed.
#pragma once

#include <string>
#include <vector>

#include "bench/rig.h"

namespace bench {

// The full canvas's overlay: every drawing call and argument (the texture's address aside,
// since the floor has no bitmap of its own), as a digest and counts.
std::string checkDrawFloor(Rig &rig, void *canvas, const StrokeTable &table,
                           const unsigned char *floorTexels);

// Freeze Frame of a small canvas, in a recording host: command lines, viewport calls and mesh
// calls, one by one.
std::string checkFreezeFloor(Rig &rig);

// A stroke of stored moves fills to 999 points in both; the dropped move stores nothing in either.
std::string checkPointerFloors(Rig &rig, void *canvas, const std::vector<lw::ToolEvent> &stored,
                               const lw::ToolEvent &press, const lw::ToolEvent &dropped);

}  // namespace bench
