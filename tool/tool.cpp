// The tool server: activation and the small slots of its function table.
#include "tool/tool.h"

#include "canvas/canvas.h"
#include "host/services.h"

namespace {

constexpr int32_t kHandleCount = 1;
constexpr int32_t kSlotResult = 0;

// host: when the tool is dropped; it holds nothing
void Done(void *) {}

// host: for the status line's help
const char *Help(void *, const lw::ToolEvent *) { return dravel::kHelpText; }

// host: after each slot, to learn whether the viewport wants a redraw
int32_t Dirty(void *instance) { return AsCanvas(instance)->dirty; }

// host: to learn how many handles the tool shows
int32_t HandleCount(void *, const lw::ToolEvent *) { return kHandleCount; }

// host: for the position of a handle. The one handle sits at the viewport's top-left corner,
// whatever index is asked; without the viewport service it sits at the origin.
int32_t HandlePosition(void *, const lw::ToolEvent *event, int32_t, double position[3]) {
    double world[3] = {0.0, 0.0, 0.0};
    if (const lw::ViewportInfo *viewports = gHost.viewportInfo)
        viewports->unproject(event->viewport, 0.0, 0.0, kFrameDepth, world);
    position[0] = world[0];
    position[1] = world[1];
    position[2] = world[2];
    return kSlotResult;
}

// host: when the user resets the tool. Recording starts again at stroke 0; the old points stay
// in the table until strokes are drawn over them, but nothing shows or freezes them.
int32_t Reset(void *instance, const lw::ToolEvent *) {
    CanvasInstance *canvas = AsCanvas(instance);
    canvas->penDown = 0;
    canvas->currentStroke = 0;
    CurrentVectorLayer(canvas).strokeCount = 0;
    return kSlotResult;
}

// host: echoes a value back through the tool
int32_t Echo(void *, const lw::ToolEvent *, int32_t value) { return value; }

}  // namespace

// host: when it needs the "MasterGizmo" server. Any version is taken; the viewport service is
// looked up afresh on every activation.
extern "C" int32_t ToolActivate(int32_t, lw::HostLookup *lookup, void *local, void *) {
    gHost.viewportInfo = LookUp<lw::ViewportInfo>(lookup, lw::kViewportInfoName);
    *static_cast<lw::ToolLocal *>(local)->funcs = lw::ToolFuncs{
        .done = Done,
        .draw = DrawOverlay,
        .help = Help,
        .dirty = Dirty,
        .count = HandleCount,
        .handle = HandlePosition,
        .reset = Reset,
        .echo = Echo,
        .down = PointerDown,
        .move = PointerMove,
        .up = PointerUp,
    };
    return lw::kActivated;
}
