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

// The pointer's window point through the viewport service; false when the service is missing.
inline bool ProjectPointer(const lw::ToolEvent *event, WindowPoint *point) {
    const lw::ViewportInfo *viewports = gHost.viewportInfo;
    if (!viewports) return false;
    double depth;  // written by the service, never read
    viewports->project(event->viewport, event->position, &point->x, &point->y, &depth);
    return true;
}

// False when the viewport service is missing or the point is not a finite pixel that fits the
// stroke table's integers once truncated.
bool LocatePointer(const lw::ToolEvent *event, WindowPoint *point) {
    return ProjectPointer(event, point) && FitsInt32(point->x) && FitsInt32(point->y);
}

// Whole pixels in a distance d (not negative): d truncated toward zero. Two stored points can lie
// almost 2^32 pixels apart, past what a 32-bit integer holds; below 2^31 the 32-bit truncation is
// exact, and it is the cheaper one on 32-bit targets.
double WholePixels(double d) {
    if (d < 2147483648.0) return static_cast<double>(static_cast<int32_t>(d));
    return static_cast<double>(static_cast<int64_t>(d));
}

// Beyond for a distance d that is neither at most spacing nor at least spacing + 1: between the
// two, or no number. Out of line, as drag steps almost never come here: the common path of every
// move stays as small as the test itself.
__attribute__((noinline)) bool BeyondBetween(double d, double spacing) {
    return d < spacing + 1.0 ? WholePixels(d) > spacing : true;
}

// Whether the pointer lies more than spacing whole pixels from a stored coordinate, the distance
// taken in double. A distance of at least spacing + 1 has more whole pixels than spacing, and one
// of at most spacing has no more; only a distance between the two needs its whole pixels
// counted. A distance that is no number counts as beyond: the caller drops such a point when it
// would store it.
bool Beyond(double coordinate, int32_t stored, double spacing) {
    const double d = Magnitude(coordinate - static_cast<double>(stored));
    if (d <= spacing) return false;
    if (d >= spacing + 1.0) return true;
    return BeyondBetween(d, spacing);
}

// Point p of stroke s is stored, and the stroke holds p + 1 points.
void AppendPoint(CanvasInstance *canvas, VectorLayer &layer, int32_t s, int32_t p, int32_t x,
                 int32_t y) {
    layer.x[s][p] = x;
    layer.y[s][p] = y;
    canvas->currentPoint = p + 1;
    layer.pointCount[s] = p + 1;
}

// The canvas wants a redraw from its first stored point on; nothing clears the flag, and nothing
// reads it during a drag, so only the first store writes it: a store in every move would cost
// each move more than the test does.
void MarkDirty(CanvasInstance *canvas) {
    if (canvas->dirty != 1) canvas->dirty = 1;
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
    layer.strokeCount = s + 1;
    AppendPoint(canvas, layer, s, 0, static_cast<int32_t>(point.x), static_cast<int32_t>(point.y));
    return 1;
}

// host: on every drag step while the button is held. Stores the pointer as the stroke's next
// point once it is more than minSpacing whole pixels from the last one, across or down.
void PointerMove(void *instance, const lw::ToolEvent *event) {
    CanvasInstance *canvas = AsCanvas(instance);
    if (canvas->penDown != 1) return;
    WindowPoint point;
    if (!ProjectPointer(event, &point)) return;
    const int32_t p = canvas->currentPoint;
    if (p >= kMaxStrokePoints) return;

    // The spacing test first: most drag steps end there, and it needs no truncation. A point
    // that is no finite pixel fitting the table's integers is dropped only once it would be
    // stored, which leaves the canvas as dropping it first would.
    const int32_t s = canvas->currentStroke;
    VectorLayer &layer = CurrentVectorLayer(canvas);
    const double spacing = canvas->minSpacing;
    if (!Beyond(point.x, layer.x[s][p - 1], spacing) &&
        !Beyond(point.y, layer.y[s][p - 1], spacing))
        return;
    int32_t x, y;
    if (!TruncateFitting(point.x, &x) || !TruncateFitting(point.y, &y)) return;

    AppendPoint(canvas, layer, s, p, x, y);
    MarkDirty(canvas);
}

// host: on release. Ends the stroke that the press started; a release with the pen up (painting
// off, or after a reset) leaves the stroke index where it is.
void PointerUp(void *instance, const lw::ToolEvent *) {
    CanvasInstance *canvas = AsCanvas(instance);
    if (canvas->penDown == 1 && canvas->currentStroke < kMaxStrokes) ++canvas->currentStroke;
    canvas->penDown = 0;
}
