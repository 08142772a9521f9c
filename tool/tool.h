// The viewport tool: pointer input into strokes, and the overlay drawn over the viewport.
//
// The tool has no instance of its own: every slot is handed the CanvasInstance that the canvas
// server created for the item the tool works on.
#pragma once

#include <stdint.h>

#include "host/interface.h"

// host: when it needs the "MasterGizmo" server; any version
extern "C" int32_t ToolActivate(int32_t version, lw::HostLookup *lookup, void *local,
                                void *serverData);

// The pointer slots (pointer.cpp).
int32_t PointerDown(void *instance, const lw::ToolEvent *event);
void PointerMove(void *instance, const lw::ToolEvent *event);
void PointerUp(void *instance, const lw::ToolEvent *event);

// The draw slot (draw.cpp).
void DrawOverlay(void *instance, const lw::DrawAccess *access);
