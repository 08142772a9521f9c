// The overlay: frame, status line, the bitmap layer as a texture, then every recorded stroke.
#include <string.h>

#include "canvas/canvas.h"
#include "host/services.h"
#include "module/numeric.h"
#include "tool/tool.h"

namespace {

using dravel::kStatusOff;
using dravel::kStatusOn;
using dravel::kStatusX;
using dravel::kStatusY;
constexpr int32_t kJustifyLeft = 0;
constexpr float kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};
constexpr double kTextureUVs[4][2] = {{0.0, 0.0}, {1.0, 0.0}, {1.0, 1.0}, {0.0, 1.0}};

enum Corner { kTopLeft, kTopRight, kBottomLeft, kBottomRight };

// The frame's corners at the frame depth, world space. The top edge lies at window y 1 so that
// it stays inside the viewport.
void StoreCorners(CanvasInstance *canvas, const lw::ViewportInfo *viewports, int32_t viewport,
                  double w, double h) {
    const double window[4][2] = {{0.0, 1.0}, {w, 1.0}, {0.0, h}, {w, h}};
    for (int32_t c = 0; c < 4; ++c)
        viewports->unproject(viewport, window[c][0], window[c][1], kFrameDepth, canvas->corner[c]);
}

void DrawFrame(const CanvasInstance *canvas, const lw::DrawAccess *access) {
    const double(*corner)[3] = canvas->corner;
    access->line(access->context, corner[kTopLeft], corner[kTopRight], lw::kSystemWorld);
    access->line(access->context, corner[kTopRight], corner[kBottomRight], lw::kSystemWorld);
    access->line(access->context, corner[kBottomRight], corner[kBottomLeft], lw::kSystemWorld);
    access->line(access->context, corner[kBottomLeft], corner[kTopLeft], lw::kSystemWorld);
}

// The text goes to the host from a buffer of this call, never as the module's constant: whatever
// the host does with the pointer during the call, it cannot reach the constant, and nothing of
// the call outlives it.
void DrawStatus(const CanvasInstance *canvas, const lw::DrawAccess *access) {
    char text[sizeof kStatusOff];
    const char *status = canvas->paintEnabled == 0 ? kStatusOff : kStatusOn;
    strcpy(text, status);
    const double at[3] = {kStatusX, kStatusY, kFrameDepth};
    access->text(access->context, at, text, kJustifyLeft, lw::kSystemWindow);
}

// The current bitmap layer, stretched over the whole viewport.
void DrawBitmap(CanvasInstance *canvas, const lw::DrawAccess *access, double w, double h) {
    access->setTexture(access->context, kBitmapSize, CurrentBitmapLayer(canvas).pixels);
    access->setUVs(access->context, kTextureUVs);
    const double a[3] = {0.0, 0.0, kStrokeDepth};
    const double b[3] = {w, 0.0, kStrokeDepth};
    const double c[3] = {w, h, kStrokeDepth};
    const double d[3] = {0.0, h, kStrokeDepth};
    access->quad(access->context, a, b, c, d, lw::kSystemWindow);
}

// Each stroke as its first point and a line to every point after it. The counts are bounded by
// the table, whatever they hold.
//
// The host reads a point during the call only, so two points serve the whole loop, taking turns
// at holding the previous point and the next; only their coordinates are written, the depth once.
// The loop takes two points a turn, so that which point is which is fixed by the code rather
// than kept in a variable, and the context and the line function are read once, as the access
// record stays the same for the call.
void DrawStrokes(CanvasInstance *canvas, const lw::DrawAccess *access) {
    const VectorLayer &layer = CurrentVectorLayer(canvas);
    const int32_t strokes = Bounded(layer.strokeCount, kMaxStrokes);
    void *const context = access->context;
    auto *const line = access->line;
    double a[3] = {0.0, 0.0, kStrokeDepth};
    double b[3] = {0.0, 0.0, kStrokeDepth};
    for (int32_t s = 0; s < strokes; ++s) {
        const int32_t last = Bounded(layer.pointCount[s], kMaxStrokePoints) - 1;
        if (last < 0) continue;
        WindowPointAt(layer, s, 0, a);
        access->point(context, a, lw::kSystemWindow);
        int32_t p = 0;
        for (; p + 2 <= last; p += 2) {
            WindowPointAt(layer, s, p + 1, b);
            line(context, a, b, lw::kSystemWindow);
            WindowPointAt(layer, s, p + 2, a);
            line(context, b, a, lw::kSystemWindow);
        }
        if (p < last) {
            WindowPointAt(layer, s, p + 1, b);
            line(context, a, b, lw::kSystemWindow);
        }
    }
}

}  // namespace

// host: on every redraw of a viewport the tool is active in. Draws the whole overlay afresh;
// the frame and the status text keep the colour current at the call, the rest is white. Without
// the viewport service there is nothing to place the overlay by, and nothing is drawn.
void DrawOverlay(void *instance, const lw::DrawAccess *access) {
    const lw::ViewportInfo *viewports = gHost.viewportInfo;
    if (!viewports) return;
    CanvasInstance *canvas = AsCanvas(instance);
    int32_t left = 0, top = 0, width = 0, height = 0;
    viewports->rect(access->viewport, &left, &top, &width, &height);
    const double w = width, h = height;

    StoreCorners(canvas, viewports, access->viewport, w, h);
    DrawFrame(canvas, access);
    DrawStatus(canvas, access);
    access->setColor(access->context, kWhite);
    DrawBitmap(canvas, access, w, h);
    DrawStrokes(canvas, access);
}
