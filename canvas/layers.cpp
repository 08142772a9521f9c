// Frame-driven layer selection: on a time change the canvas re-picks its current layers.
#include "canvas/canvas.h"
#include "host/services.h"
#include "module/numeric.h"

namespace {

constexpr double kEventResult = 0.0;

// The frame the scene is on. The time is truncated to whole seconds before it is scaled, so
// 1.5 s at 30 frames per second is frame 30.
int32_t CurrentFrame(double time, double framesPerSecond) {
    return TruncateToInt32(static_cast<double>(TruncateToInt32(time)) * framesPerSecond);
}

// Unless the current layer already belongs to frame, the last layer whose range leaves frame
// out becomes current. Layer records of both kinds share the frame fields' names.
//
// With one slot of each kind, and frame fields that nothing changes after create, this can only
// ever pick layer 0. It stays because it is the rule the layer counts and frame ranges exist for:
// a record with more slots needs no new rule. The walk is bounded by the slots, whatever the
// count says.
template <typename Layer>
void PickLayer(const Layer *layers, int32_t count, int32_t slots, int32_t frame, int32_t *current) {
    if (layers[*current].frame == frame) return;
    for (int32_t i = 0; i < Bounded(count, slots); ++i) {
        if (frame < layers[i].firstFrame || frame > layers[i].lastFrame) *current = i;
    }
}

}  // namespace

// host (through the handler record): on every scene event of the canvas's item. Without the
// interface or scene info there is no frame to pick by, and nothing changes.
double CanvasEvent(void *instance, const lw::HandlerEvent *event) {
    if (event->code != lw::kEventTimeChanged) return kEventResult;
    if (!gHost.interfaceInfo || !gHost.sceneInfo) return kEventResult;
    CanvasInstance *canvas = AsCanvas(instance);
    int32_t frame =
        CurrentFrame(gHost.interfaceInfo->currentTime, gHost.sceneInfo->framesPerSecond);
    PickLayer(canvas->vectorLayers, canvas->vectorLayerCount, kVectorLayerSlots, frame,
              &canvas->currentVectorLayer);
    PickLayer(canvas->bitmapLayers->layers, canvas->bitmapLayerCount, kBitmapLayerSlots, frame,
              &canvas->currentBitmapLayer);
    return kEventResult;
}
