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

    CanvasInstance *canvas = AsCanvas(userData);
    const VectorLayer &layer = CurrentVectorLayer(canvas);
    for (int32_t i = 0; i < Bounded(layer.strokeCount, kMaxStrokes); ++i) {
        gFreeze.count = Bounded(layer.pointCount[i], kMaxStrokePoints);
        for (int32_t j = 0; j < gFreeze.count; ++j) {
            double world[3];
            viewports->unproject(dravel::kFreezeViewport, static_cast<double>(layer.x[i][j]),
                                 static_cast<double>(layer.y[i][j]), dravel::kStrokeDepth, world);
            gFreeze.worldX[j] = world[0];
            gFreeze.worldY[j] = world[1];
            gFreeze.worldZ[j] = world[2];
        }
        command(helperLine);
    }
}
