// Freeze Frame: unprojects each recorded stroke into FreezeBuffer and has the host build it.
#include <stdio.h>

#include "export/export.h"
#include "host/services.h"
#include "module/names.h"

namespace {

constexpr size_t kLineSize = 256;

int32_t Bounded(int32_t count, int32_t limit) { return count < limit ? count : limit; }

}  // namespace

FreezeBuffer gFreeze;

// Strokes are unprojected in the first viewport, whichever viewport they were drawn in: the
// canvas keeps no viewport per stroke. Without the command function or the viewport service no
// geometry can be made, and the press does nothing.
void FreezeFrameEvent(lw::Control *, void *userData) {
    lw::CommandFunction *command = gHost.commandFunction;
    const lw::ViewportInfo *viewports = gHost.viewportInfo;
    if (!command || !viewports) return;

    char line[kLineSize];
    snprintf(line, sizeof line, "%s %s", lw::kAddNullCommand, dravel::kObjectName);
    command(line);
    char helperLine[kLineSize];
    snprintf(helperLine, sizeof helperLine, "%s%s", lw::kModCommandPrefix, dravel::kHelperName);

    // The service's record stays the same while the module runs: its unprojection is read once.
    auto *const unproject = viewports->unproject;
    CanvasInstance *canvas = AsCanvas(userData);
    const VectorLayer &layer = CurrentVectorLayer(canvas);
    for (int32_t i = 0; i < Bounded(layer.strokeCount, kMaxStrokes); ++i) {
        // Only the host runs between two points, and it cannot reach the canvas or the buffer:
        // the stroke's count is read once, before its points. One pointer walks the stroke and
        // reaches both coordinates of a point, one the staged points.
        const int32_t points = Bounded(layer.pointCount[i], kMaxStrokePoints);
        gFreeze.count = points;
        double(*to)[3] = gFreeze.world;
        for (const int32_t *at = layer.x[i], *const end = at + points; at < end; ++at, ++to)
            unproject(dravel::kFreezeViewport, static_cast<double>(at[0]),
                      static_cast<double>(at[kYFromX]), dravel::kStrokeDepth, *to);
        command(helperLine);
    }
}
