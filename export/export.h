// Freeze Frame: the current strokes become a null object's line mesh, through host commands.
//
// FreezeFrameEvent stages one stroke at a time in FreezeBuffer and runs the helper command,
// which the host runs nested inside that command call; the helper builds the stroke's mesh.
#pragma once

#include <stdint.h>

#include "canvas/canvas.h"
#include "host/interface.h"

constexpr double kFreezeDepth = 0.5;  // on the viewport service's 0 .. 1 scale
constexpr int32_t kFreezeViewport = 0;
constexpr int32_t kFreezeCapacity = 1000;

// The hand-off between Freeze Frame and the helper: the world points of one stroke. Entries at
// count and beyond are what an earlier stroke left.
struct FreezeBuffer {
    double worldX[kFreezeCapacity];
    double worldY[kFreezeCapacity];
    double worldZ[kFreezeCapacity];
    int32_t count;
};

static_assert(kFreezeCapacity >= kMaxStrokePoints, "a whole stroke fits the buffer");

extern FreezeBuffer gFreeze;

// host: when the "Freeze Frame" button is pressed; userData is the button's canvas instance
void FreezeFrameEvent(lw::Control *control, void *userData);

// host: when a "ModCommand_kesmo_dravelhelper" line runs; any version
extern "C" int32_t HelperActivate(int32_t version, lw::HostLookup *lookup, void *local,
                                  void *serverData);
