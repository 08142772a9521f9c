// The canvas: the per-instance record that every server of the module works on.
//
// The host owns each CanvasInstance from create to destroy and hands it, as the opaque instance,
// to the canvas operations, to every slot of the tool and to the panel activation.
#pragma once

#include <stdint.h>

#include "host/interface.h"
#include "module/names.h"

using dravel::kBitmapSize;
using dravel::kDefaultMinSpacing;
using dravel::kDefaultSavedValue;
using dravel::kFrameDepth;
using dravel::kMaxStrokePoints;
using dravel::kMaxStrokes;
using dravel::kPointSlots;
using dravel::kSavedValueCount;
using dravel::kStrokeDepth;
using dravel::kTexelBytes;

// The record has room for one layer of each kind; the layer counts and the frame-driven pick
// (layers.cpp) are written for more.
constexpr int32_t kVectorLayerSlots = 1;
constexpr int32_t kBitmapLayerSlots = 1;

struct VectorLayer {
    int32_t x[kMaxStrokes][kPointSlots];  // window x of point p of stroke s: x[s][p]
    int32_t y[kMaxStrokes][kPointSlots];
    int32_t pointCount[kMaxStrokes];
    int32_t frame;
    int32_t firstFrame;
    int32_t lastFrame;
    int32_t strokeCount;
};

// Point p of stroke s as the host takes it: window coordinates in doubles, x then y. Both are
// reached from the layer record itself, so the offsets to them are constants of its layout.
inline void WindowPointAt(const VectorLayer &layer, int32_t s, int32_t p, double *to) {
    to[0] = layer.x[s][p];
    to[1] = layer.y[s][p];
}

struct BitmapLayer {
    uint8_t pixels[kBitmapSize * kBitmapSize * kTexelBytes];  // row after row, RGBA
    int32_t frame;
    int32_t firstFrame;
    int32_t lastFrame;
};

// One block can be shared by several instances (copy shares it), so it counts its references
// and goes when the last one does.
struct BitmapBlock {
    BitmapLayer layers[kBitmapLayerSlots];
    int32_t references;
};

struct CanvasInstance {
    VectorLayer vectorLayers[kVectorLayerSlots];
    double savedValues[kSavedValueCount];  // kept with the scene; nothing else reads them
    void *panel;                           // the host's panel built for this instance
    double corner[4][3];                   // viewport corners at the frame's depth, world space
    int32_t dirty;                         // set by the first stored point, never cleared
    BitmapBlock *bitmapLayers;
    int32_t paintEnabled;
    int32_t bitmapLayerCount;
    int32_t vectorLayerCount;
    int32_t currentBitmapLayer;
    int32_t currentVectorLayer;
    int32_t penDown;
    int32_t currentStroke;  // the stroke being drawn, or the next one; 0 .. kMaxStrokes
    int32_t currentPoint;   // points stored so far in the stroke being drawn
    double minSpacing;
};

inline VectorLayer &CurrentVectorLayer(CanvasInstance *canvas) {
    return canvas->vectorLayers[canvas->currentVectorLayer];
}

inline BitmapLayer &CurrentBitmapLayer(CanvasInstance *canvas) {
    return canvas->bitmapLayers->layers[canvas->currentBitmapLayer];
}

inline CanvasInstance *AsCanvas(void *instance) { return static_cast<CanvasInstance *>(instance); }

// host: when it needs the "MasterHandler" server; version 4 only
extern "C" int32_t CanvasActivate(int32_t version, lw::HostLookup *lookup, void *local,
                                  void *serverData);

// host (through the handler record): on scene events; re-picks the layers on a time change
double CanvasEvent(void *instance, const lw::HandlerEvent *event);
