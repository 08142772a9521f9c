// Freeze Frame: unprojects each recorded stroke into FreezeBuffer and has the host build it.
#include <stdio.h>

#include "export/export.h"
#include "host/services.h"
#include "module/names.h"
#include "module/numeric.h"

namespace {

using dravel::kFreezeViewport;
constexpr size_t kLineSize = 256;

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
    for (int32_t s = 0; s < Bounded(layer.strokeCount, kMaxStrokes); ++s) {
        // Only the host runs between two points, and it cannot reach the canvas or the buffer:
        // the stroke's count is read once, before its points. Each point is unprojected where
        // the helper hands it on.
        const int32_t points = Bounded(layer.pointCount[s], kMaxStrokePoints);
        gFreeze.count = points;
        for (int32_t p = 0; p < points; ++p)
            unproject(kFreezeViewport, layer.x[s][p], layer.y[s][p], kStrokeDepth,
                      gFreeze.world[p]);
        command(helperLine);
    }
}
