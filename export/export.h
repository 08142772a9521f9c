// Freeze Frame: the current strokes become a null object's line mesh, through host commands.
//
// FreezeFrameEvent stages one stroke at a time in FreezeBuffer and runs the helper command,
// which the host runs nested inside that command call; the helper builds the stroke's mesh.
#pragma once

#include <stdint.h>

#include "canvas/canvas.h"
#include "host/interface.h"

// The buffer has a slot for every point slot of a stroke.
constexpr int32_t kFreezeCapacity = kPointSlots;

// The hand-off between Freeze Frame and the helper: the world points of one stroke, x, y and z
// of each point side by side, so that the unprojection writes a point where the helper hands it
// to the host. Entries at count and beyond are what an earlier stroke left.
struct FreezeBuffer {
    double world[kFreezeCapacity][3];
    int32_t count;
};

static_assert(kFreezeCapacity >= kMaxStrokePoints, "a whole stroke fits the buffer");

extern FreezeBuffer gFreeze;

// host: when the "Freeze Frame" button is pressed; userData is the button's canvas instance
void FreezeFrameEvent(lw::Control *control, void *userData);

// host: when a "ModCommand_" line names the helper server; any version
extern "C" int32_t HelperActivate(int32_t version, lw::HostLookup *lookup, void *local,
                                  void *serverData);
