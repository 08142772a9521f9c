// Stroke capture: one press, drag and release of the pointer records one stroke of window points.
#include <stdint.h>

#include "canvas/canvas.h"
#include "host/services.h"
#include "module/numeric.h"
#include "tool/tool.h"

namespace {

// The window point under the pointer, as the viewport service yields it.
struct WindowPoint {
    double x;
    double y;
};

// False when the viewport service is missing or the point is not a finite pixel that fits the
// stroke table's integers once truncated.
bool LocatePointer(const lw::ToolEvent *event, WindowPoint *point) {
    const lw::ViewportInfo *viewports = gHost.viewportInfo;
    if (!viewports) return false;
    double depth = 0.0;
    viewports->project(event->viewport, event->position, &point->x, &point->y, &depth);
    return FitsInt32(point->x) && FitsInt32(point->y);
}

// Whole pixels from a stored coordinate: the difference in double, truncated toward zero. Held
// in 64 bits, since two stored points can lie almost 2^32 pixels apart.
int64_t WholePixelsFrom(double coordinate, int32_t stored) {
    double d = coordinate - static_cast<double>(stored);
    return static_cast<int64_t>(d < 0 ? -d : d);
}

}  // namespace

// host: on a press in a viewport. Starts stroke currentStroke while painting is on; 1 when a
// stroke was started, 0 when nothing was (painting off, table full, no pointer position).
int32_t PointerDown(void *instance, const lw::ToolEvent *event) {
    CanvasInstance *canvas = AsCanvas(instance);
    canvas->penDown = 0;
    if (canvas->paintEnabled != 1) return 0;
    if (canvas->currentStroke >= kMaxStrokes) return 0;
    WindowPoint point;
    if (!LocatePointer(event, &point)) return 0;

    const int32_t s = canvas->currentStroke;
    VectorLayer &layer = CurrentVectorLayer(canvas);
    canvas->penDown = 1;
    layer.x[s][0] = static_cast<int32_t>(point.x);
    layer.y[s][0] = static_cast<int32_t>(point.y);
    layer.strokeCount = s + 1;
    canvas->currentPoint = 1;
    layer.pointCount[s] = 1;
    return 1;
}

// host: on every drag step while the button is held. Stores the pointer as the stroke's next
// point once it is more than minSpacing whole pixels from the last one, across or down.
void PointerMove(void *instance, const lw::ToolEvent *event) {
    CanvasInstance *canvas = AsCanvas(instance);
    if (canvas->penDown != 1) return;
    WindowPoint point;
    if (!LocatePointer(event, &point)) return;
    const int32_t p = canvas->currentPoint;
    if (p >= kMaxStrokePoints) return;

    const int32_t s = canvas->currentStroke;
    VectorLayer &layer = CurrentVectorLayer(canvas);
    const double dx = static_cast<double>(WholePixelsFrom(point.x, layer.x[s][p - 1]));
    const double dy = static_cast<double>(WholePixelsFrom(point.y, layer.y[s][p - 1]));
    if (dx <= canvas->minSpacing && dy <= canvas->minSpacing) return;

    layer.x[s][p] = static_cast<int32_t>(point.x);
    layer.y[s][p] = static_cast<int32_t>(point.y);
    canvas->currentPoint = p + 1;
    layer.pointCount[s] = p + 1;
    canvas->dirty = 1;
}

// host: on release. Ends the stroke that the press started; a release with the pen up (painting
// off, or after a reset) leaves the stroke index where it is.
void PointerUp(void *instance, const lw::ToolEvent *) {
    CanvasInstance *canvas = AsCanvas(instance);
    if (canvas->penDown == 1 && canvas->currentStroke < kMaxStrokes) ++canvas->currentStroke;
    canvas->penDown = 0;
}
