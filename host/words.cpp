// The shared names of host/interface.h and module/names.h, against their values written out. The
// module and the stand-in host are both built from those headers, so a slip in one of them would
// pass every check that loads the module and fail only in the real host; here it fails the build
// of every module, as host/layout.cpp does for a record that drifts.
#include <stddef.h>

#include "host/interface.h"
#include "module/names.h"

namespace {

// Whether two character arrays hold the same text, their lengths included.
template <size_t N, size_t M>
constexpr bool Spelled(const char (&shared)[N], const char (&spelled)[M]) {
    if (N != M) return false;
    for (size_t i = 0; i < N; ++i)
        if (shared[i] != spelled[i]) return false;
    return true;
}

// The host's words: classes, services, commands and control types.
static_assert(Spelled(lw::kHandlerClass, "MasterHandler"));
static_assert(Spelled(lw::kToolClass, "MasterGizmo"));
static_assert(Spelled(lw::kInterfaceClass, "MasterInterface"));
static_assert(Spelled(lw::kCommandClass, "CommandSequence"));
static_assert(Spelled(lw::kBoolControlName, "BoolControl"));
static_assert(Spelled(lw::kButtonControlName, "ButtonControl"));
static_assert(Spelled(lw::kAddNullCommand, "AddNull"));
static_assert(Spelled(lw::kModCommandPrefix, "ModCommand_"));
static_assert(Spelled(lw::kInterfaceInfoName, "LW Interface Info 7"));
static_assert(Spelled(lw::kSceneInfoName, "LW Scene Info 9"));
static_assert(Spelled(lw::kPanelServicesName, "LWPanelServices 2"));
static_assert(Spelled(lw::kCommandName, "LW Command Interface"));
static_assert(Spelled(lw::kViewportInfoName, "LW Viewport Info 5"));

// The module's words: its servers, panel, texts and object.
static_assert(Spelled(dravel::kServerName, "kesmo_Dravel"));
static_assert(Spelled(dravel::kHelperName, "kesmo_dravelhelper"));
static_assert(Spelled(dravel::kPanelTitle, "DravelOut"));
static_assert(Spelled(dravel::kPaintLabel, "Paint"));
static_assert(Spelled(dravel::kFreezeLabel, "Freeze Frame"));
static_assert(Spelled(dravel::kStatusOff, "Mode: Vector Painting: off"));
static_assert(Spelled(dravel::kStatusOn, "Mode: Vector Painting: on"));
static_assert(Spelled(dravel::kHelpText, "GizmoTests"));
static_assert(Spelled(dravel::kObjectName, "dravelObj_0"));

// The host's codes.
static_assert(lw::kClassVersion == 4);
static_assert(lw::kActivated == 0);
static_assert(lw::kBadVersion == 1);
static_assert(lw::kDescriptorSync == 0x04121994);
static_assert(lw::kDescriptorVersion == 3);
static_assert(lw::kDescriptorMachine == 0x300);
static_assert(lw::kEventTimeChanged == 2);
static_assert(lw::kSystemWorld == 0);
static_assert(lw::kSystemWindow == 3);
static_assert(lw::kValueInteger == 2);
static_assert(lw::kAttrValue == 4);
static_assert(lw::kAttrEvent == 14);
static_assert(lw::kAttrUserData == 16);
static_assert(lw::kControlBool == 8);
static_assert(lw::kControlButton == 2);

// The module's sizes, defaults, depths and places.
static_assert(dravel::kMaxStrokes == 1000);
static_assert(dravel::kPointSlots == 1000);
static_assert(dravel::kMaxStrokePoints == 999);
static_assert(dravel::kBitmapSize == 512);
static_assert(dravel::kTexelBytes == 4);
static_assert(dravel::kSavedValueCount == 3);
static_assert(dravel::kDefaultSavedValue == 0.8f);
static_assert(dravel::kDefaultMinSpacing == 10.0);
static_assert(dravel::kFrameDepth == 0.1);
static_assert(dravel::kStrokeDepth == 0.5);
static_assert(dravel::kStatusX == 10.0);
static_assert(dravel::kStatusY == 10.0);
static_assert(dravel::kFreezeViewport == 0);

}  // namespace
