// The floors: what each module operation cannot do without, written as plain loops that make
// the same host calls, with the same arguments, through the same function pointers. The module's
// run and its floor are measured in the same process, against the same stand-in host.
//
// They are built into a shared library of their own, as the module is: a call from a library
// into the host program crosses the address space, and on this kind of machine such indirect
// calls cost more than calls within the program. A floor inside the program would be a floor
// no plug-in can reach.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "bench/rig.h"
#include "host/interface.h"

namespace bench {

// One canvas made and released, as create and destroy make and release it: its two blocks, of
// recordBytes and bitmapBytes, zero-filled.
void floorCreate(size_t recordBytes, size_t bitmapBytes);

// A canvas copied onto another: the record's bytes moved, bytes of them.
void floorCopy(void *to, const void *from, size_t bytes);

// The overlay of a canvas whose strokes are table, painting on: frame, status line, texture,
// strokes. texels stands in for the canvas's bitmap (the no-op host never reads it).
void floorDraw(const StrokeTable &table, const lw::DrawAccess *access,
               const lw::ViewportInfo *viewports, const unsigned char *texels);

// Freeze Frame of table: the AddNull line, then per stroke its unprojections and the helper
// line. While this runs the host must be attached to a module made from floorHelperDescriptor(),
// so that the helper line reaches the floor's own helper and its mesh calls, not the module's.
void floorFreeze(const StrokeTable &table, lw::CommandFunction *command,
                 const lw::ViewportInfo *viewports);
const lw::Descriptor *floorHelperDescriptor();

// A stroke being drawn, as the pointer floors keep it.
struct FloorStroke {
    int32_t x[kPointSlots];
    int32_t y[kPointSlots];
    int32_t count;
};

// One pointer step: the projection of the event through the viewport service and the spacing
// test against the stroke's last point, across or down; a point that passes is stored. Returns
// whether it was.
bool floorMove(FloorStroke *stroke, const lw::ToolEvent &event, const lw::ViewportInfo *viewports);
// The press: the projection, stored as the stroke's first point.
void floorDown(FloorStroke *stroke, const lw::ToolEvent &event, const lw::ViewportInfo *viewports);

}  // namespace bench
