// What the module is known by from outside: the names it gives its servers, panel and objects,
// the texts it shows, the sizes of its tables and the depths it draws at.
//
// The module is built from these, and the stand-in host, the tools and the benchmarks read them
// from here rather than writing them again. host/words.cpp pins every one of them against a value
// written out, so a slip here fails the module's build.
#pragma once

#include <stdint.h>

namespace dravel {

// Server names in the descriptor's list: the canvas, the tool and the panel share one name.
inline constexpr char kServerName[] = "kesmo_Dravel";
inline constexpr char kHelperName[] = "kesmo_dravelhelper";  // the CommandSequence server

// The panel and its two controls.
inline constexpr char kPanelTitle[] = "DravelOut";
inline constexpr char kPaintLabel[] = "Paint";
inline constexpr char kFreezeLabel[] = "Freeze Frame";

// Texts the host shows: the overlay's status line, the tool's help; the canvas describes itself
// by the server name.
inline constexpr char kStatusOff[] = "Mode: Vector Painting: off";
inline constexpr char kStatusOn[] = "Mode: Vector Painting: on";
inline constexpr char kHelpText[] = "GizmoTests";

// The null object every press of "Freeze Frame" adds; each press gives it the same name.
inline constexpr char kObjectName[] = "dravelObj_0";

// A canvas's capacities.
constexpr int32_t kMaxStrokes = 1000;      // stroke slots per vector layer
constexpr int32_t kPointSlots = 1000;      // point slots per stroke
constexpr int32_t kMaxStrokePoints = 999;  // points a stroke may hold; the last slot stays unused
constexpr int32_t kBitmapSize = 512;       // bitmap layers are kBitmapSize squared RGBA texels
constexpr int32_t kTexelBytes = 4;
constexpr int32_t kSavedValueCount = 3;  // floats a canvas saves with the scene
constexpr float kDefaultSavedValue = 0.8f;
constexpr double kDefaultMinSpacing = 10.0;  // window pixels a new stroke point must exceed

// Depths on the viewport service's 0 (near) to 1 (far) scale.
constexpr double kFrameDepth = 0.1;   // the frame, the status text and the handle
constexpr double kStrokeDepth = 0.5;  // the textured quad, every stroke point, the frozen mesh

// Where the overlay's status line starts, in window pixels.
constexpr double kStatusX = 10.0;
constexpr double kStatusY = 10.0;

// Freeze Frame unprojects every stroke in this viewport.
constexpr int32_t kFreezeViewport = 0;

}  // namespace dravel
