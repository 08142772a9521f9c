// Words: the shared names of host/interface.h and module/names.h against their values written
// out. Both sides are built from those headers, so a slip in one of them would pass every other
// check and fail only in the real host; this table is the one place that spells them, as
// host/layout.cpp spells the offsets.
#include <stdint.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/interface.h"
#include "module/names.h"
#include "standin/session.h"

namespace conformance {
namespace {

// The shared side is a std::string so that EXPECT_EQ compares characters. With two const char
// pointers it would compare addresses, and equal texts at different places would fail.
struct Word {
    const char *what;
    std::string shared;
    const char *spelled;
};

// The last two rows check whole command lines. FreezeFrameEvent joins the null object command and
// the object name with a space, giving "AddNull dravelObj_0", but puts the command prefix directly
// before the helper name, giving "ModCommand_kesmo_dravelhelper". A change to either format or to
// one of the parts has to be matched in these rows.
TEST(Words, TheSharedNamesAreSpelledAsTheHostAndTheModuleUseThem) {
    const std::vector<Word> words = {
        {"canvas class", lw::kHandlerClass, "MasterHandler"},
        {"tool class", lw::kToolClass, "MasterGizmo"},
        {"panel class", lw::kInterfaceClass, "MasterInterface"},
        {"command class", lw::kCommandClass, "CommandSequence"},
        {"check box type", lw::kBoolControlName, "BoolControl"},
        {"button type", lw::kButtonControlName, "ButtonControl"},
        {"null object command", lw::kAddNullCommand, "AddNull"},
        {"module command prefix", lw::kModCommandPrefix, "ModCommand_"},
        {"interface info", lw::kInterfaceInfoName, "LW Interface Info 7"},
        {"scene info", lw::kSceneInfoName, "LW Scene Info 9"},
        {"panel services", lw::kPanelServicesName, "LWPanelServices 2"},
        {"command function", lw::kCommandName, "LW Command Interface"},
        {"viewport info", lw::kViewportInfoName, "LW Viewport Info 5"},
        {"server name", dravel::kServerName, "kesmo_Dravel"},
        {"helper name", dravel::kHelperName, "kesmo_dravelhelper"},
        {"panel title", dravel::kPanelTitle, "DravelOut"},
        {"check box label", dravel::kPaintLabel, "Paint"},
        {"button label", dravel::kFreezeLabel, "Freeze Frame"},
        {"status, painting off", dravel::kStatusOff, "Mode: Vector Painting: off"},
        {"status, painting on", dravel::kStatusOn, "Mode: Vector Painting: on"},
        {"help text", dravel::kHelpText, "GizmoTests"},
        {"object name", dravel::kObjectName, "dravelObj_0"},
        {"null object line", standin::kAddNullLine, "AddNull dravelObj_0"},
        {"helper line", standin::kHelperLine, "ModCommand_kesmo_dravelhelper"},
    };
    // EXPECT lets the loop run on after a mismatch, so one run lists each wrong name.
    for (const Word &w : words) EXPECT_EQ(w.shared, w.spelled) << w.what;
}

// One type serves integers and fractions alike: a double holds every 32-bit integer exactly, so
// the descriptor sync value compares without rounding.
struct Number {
    const char *what;
    double shared;
    double spelled;
};

TEST(Words, TheSharedCodesAndSizesHaveTheirValues) {
    // The braces accept integer constants for the double fields only because their values are
    // known at compile time and fit exactly; a run-time integer here would be a narrowing error.
    // The saved value default is spelled 0.8f because a float widened to double is about
    // 0.80000001, which does not equal 0.8. Related sizes, such as 1000 point slots and 999 points
    // in a stroke, are spelled separately, so changing one cannot quietly carry the other along.
    const std::vector<Number> numbers = {
        {"class version", lw::kClassVersion, 4},
        {"activated", lw::kActivated, 0},
        {"bad version", lw::kBadVersion, 1},
        {"descriptor sync", lw::kDescriptorSync, 0x04121994},
        {"descriptor version", lw::kDescriptorVersion, 3},
        {"descriptor machine", lw::kDescriptorMachine, 0x300},
        {"time changed event", lw::kEventTimeChanged, 2},
        {"world system", lw::kSystemWorld, 0},
        {"window system", lw::kSystemWindow, 3},
        {"integer value type", lw::kValueInteger, 2},
        {"value attribute", lw::kAttrValue, 4},
        {"event attribute", lw::kAttrEvent, 14},
        {"user data attribute", lw::kAttrUserData, 16},
        {"check box code", lw::kControlBool, 8},
        {"button code", lw::kControlButton, 2},
        {"stroke slots", dravel::kMaxStrokes, 1000},
        {"point slots", dravel::kPointSlots, 1000},
        {"points a stroke holds", dravel::kMaxStrokePoints, 999},
        {"bitmap size", dravel::kBitmapSize, 512},
        {"texel bytes", dravel::kTexelBytes, 4},
        {"saved values", dravel::kSavedValueCount, 3},
        {"saved value default", dravel::kDefaultSavedValue, 0.8f},
        {"point spacing", dravel::kDefaultMinSpacing, 10.0},
        {"frame depth", dravel::kFrameDepth, 0.1},
        {"stroke depth", dravel::kStrokeDepth, 0.5},
        {"status x", dravel::kStatusX, 10.0},
        {"status y", dravel::kStatusY, 10.0},
        {"freeze viewport", dravel::kFreezeViewport, 0},
    };
    for (const Number &n : numbers) EXPECT_EQ(n.shared, n.spelled) << n.what;
}

}  // namespace
}  // namespace conformance
