// The module with one rule broken on purpose, for the tests of `dravel-host validate` only: it
// stands in for module/descriptor.cpp and wraps one server of the real module. Which rule breaks
// is chosen at build time:
//   DRAVEL_BROKEN_VERSION  the canvas server takes version 3 as if it were 4
//   DRAVEL_BROKEN_CRASH    the tool's help slot writes through a null pointer
//   DRAVEL_BROKEN_HANG     the tool's echo slot never returns, nor does the helper command that
//                          Freeze Frame runs (a run hangs after its pictures are staged)
//   DRAVEL_BROKEN_FREEZE   the helper command that Freeze Frame runs writes through a null pointer
//   DRAVEL_BROKEN_STARTUP  start-up never returns
//   DRAVEL_BROKEN_ABORT    the helper command that Freeze Frame runs calls abort()
//   DRAVEL_BROKEN_FULL     the press that would start the 1,000th stroke of a canvas is lost: a
//                          fault that shows only once the stroke table is full, for the shrinking
//   DRAVEL_BROKEN_EARLY    the tool's help slot ends the process with status 0, mid-check
//   DRAVEL_BROKEN_LATE     the module, unloaded at the process's end, makes its status 3
//   DRAVEL_BROKEN_SEVENTH  from the fourth stroke of a canvas on, the move that would store a
//                          stroke's 7th point is dropped: a fault that only a long random session
//                          finds, for the shrinking of failures
#include <stdint.h>

#include <stdlib.h>
#include <unistd.h>
#ifdef _WIN32
#include <windows.h>
#endif
#include "canvas/canvas.h"
#include "export/export.h"
#include "host/interface.h"
#include "module/names.h"
#include "module/servers.h"

#include "module/visibility.h"
#include "panel/panel.h"
#include "tool/tool.h"

namespace {

#if defined(DRAVEL_BROKEN_STARTUP)
// Unsigned, so that it wraps (as gSpins below).
volatile unsigned gStartupSpins = 0;

void *ModuleStartup(void) {
    for (;;) gStartupSpins = gStartupSpins + 1;
}
#else
void *ModuleStartup(void) { return Startup(); }
#endif

#if defined(DRAVEL_BROKEN_VERSION)
constexpr int32_t kRefusedVersion = 3;

int32_t Canvas(int32_t version, lw::HostLookup *lookup, void *local, void *serverData) {
    return CanvasActivate(version == kRefusedVersion ? lw::kClassVersion : version, lookup, local,
                          serverData);
}
#else
int32_t Canvas(int32_t version, lw::HostLookup *lookup, void *local, void *serverData) {
    return CanvasActivate(version, lookup, local, serverData);
}
#endif

#if defined(DRAVEL_BROKEN_CRASH)
// Not a constant, so the compiler cannot see the null write and replace it.
volatile uintptr_t gNowhere = 0;

const char *CrashingHelp(void *, const lw::ToolEvent *) {
    *reinterpret_cast<volatile int *>(gNowhere) = 1;
    return dravel::kHelpText;
}
#elif defined(DRAVEL_BROKEN_FULL)
int32_t (*gRealDown)(void *, const lw::ToolEvent *) = nullptr;

int32_t LosingDown(void *instance, const lw::ToolEvent *event) {
    if (AsCanvas(instance)->currentStroke == dravel::kMaxStrokes - 1) return 0;
    return gRealDown(instance, event);
}
#elif defined(DRAVEL_BROKEN_EARLY)
const char *ExitingHelp(void *, const lw::ToolEvent *) { _exit(0); }
#elif defined(DRAVEL_BROKEN_SEVENTH)
constexpr int32_t kFirstBrokenStroke = 3;
constexpr int32_t kDroppedPoint = 6;  // points stored before the one that is lost
void (*gRealMove)(void *, const lw::ToolEvent *) = nullptr;

void DroppingMove(void *instance, const lw::ToolEvent *event) {
    const CanvasInstance *canvas = AsCanvas(instance);
    if (canvas->penDown == 1 && canvas->currentStroke >= kFirstBrokenStroke &&
        canvas->currentPoint == kDroppedPoint)
        return;
    gRealMove(instance, event);
}
#elif defined(DRAVEL_BROKEN_HANG)
// Unsigned, so that it wraps: a signed count overflows within seconds, which UBSan stops before
// the caller's time limit would.
volatile unsigned gSpins = 0;

int32_t HangingEcho(void *, const lw::ToolEvent *, int32_t) {
    for (;;) gSpins = gSpins + 1;
}
#endif

#if defined(DRAVEL_BROKEN_FREEZE)
volatile uintptr_t gNoHelper = 0;

int32_t Helper(int32_t, lw::HostLookup *, void *, void *) {
    *reinterpret_cast<volatile int *>(gNoHelper) = 1;
    return 0;
}
#elif defined(DRAVEL_BROKEN_ABORT)
int32_t Helper(int32_t, lw::HostLookup *, void *, void *) { abort(); }
#elif defined(DRAVEL_BROKEN_HANG)
int32_t Helper(int32_t, lw::HostLookup *, void *, void *) {
    for (;;) gSpins = gSpins + 1;
}
#else
int32_t Helper(int32_t version, lw::HostLookup *lookup, void *local, void *serverData) {
    return HelperActivate(version, lookup, local, serverData);
}
#endif

int32_t Tool(int32_t version, lw::HostLookup *lookup, void *local, void *serverData) {
    int32_t result = ToolActivate(version, lookup, local, serverData);
#if defined(DRAVEL_BROKEN_CRASH)
    static_cast<lw::ToolLocal *>(local)->funcs->help = CrashingHelp;
#elif defined(DRAVEL_BROKEN_EARLY)
    static_cast<lw::ToolLocal *>(local)->funcs->help = ExitingHelp;
#elif defined(DRAVEL_BROKEN_HANG)
    static_cast<lw::ToolLocal *>(local)->funcs->echo = HangingEcho;
#elif defined(DRAVEL_BROKEN_FULL)
    lw::ToolFuncs *funcs = static_cast<lw::ToolLocal *>(local)->funcs;
    if (funcs->down != LosingDown) gRealDown = funcs->down;
    funcs->down = LosingDown;
#elif defined(DRAVEL_BROKEN_SEVENTH)
    lw::ToolFuncs *funcs = static_cast<lw::ToolLocal *>(local)->funcs;
    if (funcs->move != DroppingMove) gRealMove = funcs->move;
    funcs->move = DroppingMove;
#endif
    return result;
}

constexpr ServerList kServers = MakeServerList(Canvas, Tool, PanelActivate, Helper);

#if defined(DRAVEL_BROKEN_LATE)
// Once the checks are done and the process ends, the module's own clean-up changes its status.
struct LateExit {
    ~LateExit() {
#ifdef _WIN32
        TerminateProcess(GetCurrentProcess(), 3);
#endif
        _exit(3);
    }
} gLateExit;
#endif

}  // namespace

extern "C" {
DRAVEL_EXPORT extern const lw::Descriptor _mod_descrip;
constinit const lw::Descriptor _mod_descrip =
    lw::MakeDescriptor(ModuleStartup, Shutdown, kServers.rows);
}
