// Strokes: what pointer down, move and up record, judged by the strokes the overlay shows and the
// helper runs that Freeze Frame makes of them. Window points come from viewport 0, the front view
// in which whole and half pixels round-trip exactly, or from a viewport service that passes any
// value through.
#include <functional>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "conformance/painting.h"

namespace conformance {
namespace {

using standin::WindowPoint;

class Strokes : public PaintingSession {};

TEST_F(Strokes, WithPaintingOffNothingIsRecordedAndTheReleaseKeepsTheStrokeIndex) {
    Painter p({.paint = false});
    ASSERT_TRUE(p.ok()) << p.status();
    EXPECT_EQ(p.down(100, 100), 0);
    p.move(200, 200);
    p.move(300, 300);
    p.up();
    EXPECT_EQ(p.shown(), std::vector<Stroke>{});
    EXPECT_EQ(p.session.tool.dirty(), 0);

    // Had the release advanced the stroke index, a slot no press wrote would lie below the new
    // stroke and be frozen as an empty stroke of its own.
    ASSERT_TRUE(p.session.setPaint(true));
    EXPECT_EQ(p.stroke({{10, 10}, {30, 30}}), 1);
    EXPECT_EQ(p.shown(), (std::vector<Stroke>{{{10, 10}, {30, 30}}}));
    p.freeze();
    EXPECT_EQ(p.helperRuns(), 1);

    // A press with painting off also lifts a pen that is still down.
    EXPECT_EQ(p.down(100, 100), 1);
    ASSERT_TRUE(p.session.setPaint(false));
    EXPECT_EQ(p.down(200, 200), 0);
    p.move(300, 300);
    p.up();
    EXPECT_EQ(p.shown(), (std::vector<Stroke>{{{10, 10}, {30, 30}}, {{100, 100}}}));
}

TEST_F(Strokes, PressAndReleaseWithoutAMoveLeaveAOnePointStroke) {
    EXPECT_EQ(p.stroke({{40.5, 60.25}}), 1);
    EXPECT_EQ(p.stroke({{70, 80}}), 1);
    EXPECT_EQ(p.shown(), (std::vector<Stroke>{{{40, 60}}, {{70, 80}}}));
}

// Each case presses at press, moves through moves and releases. A move is stored when the
// truncated distance from the last stored point exceeds 10 pixels across or down.
TEST_F(Strokes, SpacingIsMeasuredFromTheLastStoredPointAcrossOrDown) {
    struct Case {
        const char *name;
        WindowPoint press;
        std::vector<WindowPoint> moves;
        Stroke stored;
    };
    const Case cases[] = {
        {"40 right, 5 down: across alone is enough",
         {200, 200},
         {{240, 205}},
         {{200, 200}, {240, 205}}},
        {"11 right, 11 down", {200, 200}, {{211, 211}}, {{200, 200}, {211, 211}}},
        {"10.9 right, 20 down: down alone is enough",
         {200, 200},
         {{210.9, 220}},
         {{200, 200}, {210, 220}}},
        {"10.9 right, 10 down: neither exceeds 10", {200, 200}, {{210.9, 210}}, {{200, 200}}},
        {"10 right, 10 down: 10 does not exceed 10", {200, 200}, {{210, 210}}, {{200, 200}}},
        {"straight down", {200, 200}, {{200, 250}}, {{200, 200}, {200, 250}}},
        {"straight left", {200, 200}, {{150, 200}}, {{200, 200}, {150, 200}}},
        {"10.5 left: the difference is truncated, not the point",
         {200, 200},
         {{189.5, 200}},
         {{200, 200}}},
        {"6 then 12 right: from the stored point, not the last position",
         {200, 200},
         {{206, 200}, {212, 200}},
         {{200, 200}, {212, 200}}},
        {"after a stored point the next is measured from it",
         {200, 200},
         {{211, 200}, {216, 200}, {222, 200}, {233, 190}},
         {{200, 200}, {211, 200}, {222, 200}, {233, 190}}},
        {"left of the window: truncated toward zero",
         {-20.5, 30.25},
         {{-31.5, 30.25}},
         {{-20, 30}, {-31, 30}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Painter p;
        ASSERT_TRUE(p.ok()) << p.status();
        std::vector<WindowPoint> points{c.press};
        points.insert(points.end(), c.moves.begin(), c.moves.end());
        EXPECT_EQ(p.stroke(points), 1);
        EXPECT_EQ(p.shown(), std::vector<Stroke>{c.stored});
    }
}

TEST_F(Strokes, AStrokeHoldsAtMost999PointsHoweverLongTheDrag) {
    std::vector<WindowPoint> drag;
    for (int k = 0; k < 1200; ++k) drag.push_back({11.0 * k, 11.0 * k});
    EXPECT_EQ(p.stroke(drag), 1);
    drag.resize(999);
    const std::vector<Stroke> expected{pixelsOf(drag)};
    EXPECT_EQ(p.shown(), expected);
    p.freeze();
    expectMesh(p.host().scene.find(kObjectName), expected, p.host());
}

TEST_F(Strokes, With1000StrokesAFurtherPressStartsNothingUntilAReset) {
    std::vector<Stroke> expected;
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(p.stroke({{double(i), double(2 * i)}}), 1) << "stroke " << i;
        expected.push_back({{i, 2 * i}});
    }
    // The press finds no free slot: stroke 999 must neither be overwritten nor extended.
    EXPECT_EQ(p.down(5000, 5000), 0);
    p.move(6000, 6000);
    p.up();
    EXPECT_EQ(p.shown(), expected);
    EXPECT_EQ(p.down(5000, 5000), 0) << "the table stays full";
    p.up();
    p.freeze();
    EXPECT_EQ(p.helperRuns(), 1000);

    EXPECT_EQ(p.reset(), 0);
    EXPECT_EQ(p.stroke({{7, 8}}), 1);
    EXPECT_EQ(p.shown(), (std::vector<Stroke>{{{7, 8}}}));
}

// After a reset the old strokes stay in the table; a release with the pen up must not move the
// stroke index past stroke 0, or the next stroke lands behind an erased one that comes back.
TEST_F(Strokes, AfterAResetOnlyNewStrokesAreDrawnAndFrozen) {
    struct Case {
        const char *name;
        std::function<void(Painter &)> afterStrokes;
    };
    const Case cases[] = {
        {"reset, then a click with painting off",
         [](Painter &p) {
             p.reset();
             ASSERT_TRUE(p.session.setPaint(false));
             EXPECT_EQ(p.stroke({{5, 5}}), 0);
             ASSERT_TRUE(p.session.setPaint(true));
         }},
        {"a reset in the middle of a drag, then the release",
         [](Painter &p) {
             EXPECT_EQ(p.down(400, 400), 1);
             p.move(420, 420);
             p.reset();
             p.move(440, 440);
             p.up();
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Painter p;
        ASSERT_TRUE(p.ok()) << p.status();
        p.stroke({{10, 10}, {30, 30}});
        p.stroke({{100, 100}, {120, 120}, {140, 140}});
        p.stroke({{200, 200}});
        c.afterStrokes(p);
        EXPECT_EQ(p.stroke({{300, 50}, {320, 70}}), 1);

        const std::vector<Stroke> expected{{{300, 50}, {320, 70}}};
        EXPECT_EQ(p.shown(), expected);
        p.freeze();
        EXPECT_EQ(p.helperRuns(), 1);
        expectMesh(p.host().scene.find(kObjectName), expected, p.host());
    }
}

// The stroke count follows the stroke being drawn, not the number of presses: a press without a
// release before it starts the same slot again, and a release with the pen up ends nothing.
TEST_F(Strokes, PressesAndReleasesOutOfTurnKeepOneStrokePerSlot) {
    struct Case {
        const char *name;
        std::function<void(Painter &)> steps;
        std::vector<Stroke> expected;
    };
    const Case cases[] = {
        {"press, press, release",
         [](Painter &p) {
             EXPECT_EQ(p.down(10, 10), 1);
             EXPECT_EQ(p.down(50, 50), 1);
             p.move(80, 80);
             p.up();
         },
         {{{50, 50}, {80, 80}}}},
        {"press, release, press, press, release",
         [](Painter &p) {
             p.stroke({{10, 10}, {30, 30}});
             EXPECT_EQ(p.down(100, 100), 1);
             EXPECT_EQ(p.down(200, 200), 1);
             p.up();
         },
         {{{10, 10}, {30, 30}}, {{200, 200}}}},
        {"press, release, release, then a stroke",
         [](Painter &p) {
             p.stroke({{10, 10}});
             p.up();
             p.stroke({{300, 50}, {320, 70}});
         },
         {{{10, 10}}, {{300, 50}, {320, 70}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Painter p;
        ASSERT_TRUE(p.ok()) << p.status();
        c.steps(p);
        EXPECT_EQ(p.shown(), c.expected);
        p.freeze();
        EXPECT_EQ(p.helperRuns(), static_cast<int>(c.expected.size())) << "one helper run a stroke";
        expectMesh(p.host().scene.find(kObjectName), c.expected, p.host());
    }
}

// Window points the stroke table's integers cannot hold, once truncated, are ignored: a press at
// one starts nothing, a move to one stores nothing. The limits themselves are taken.
TEST_F(Strokes, WindowPointsOutOfTheIntegerRangeAreIgnored) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Case {
        const char *name;
        double x, y;
        bool taken;
        Pixel stored;
    };
    const Case cases[] = {
        {"x NaN", kNaN, 0, false, {}},
        {"y NaN", 0, kNaN, false, {}},
        {"x infinite", kInf, 0, false, {}},
        {"y minus infinite", 0, -kInf, false, {}},
        {"x 2^31", 2147483648.0, 0, false, {}},
        {"y below -2^31 by one", 0, -2147483649.0, false, {}},
        {"x 1e300", 1e300, 0, false, {}},
        {"x just below 2^31", 2147483647.75, 0, true, {2147483647, 0}},
        {"y truncated to -2^31", 0, -2147483648.75, true, {0, INT32_MIN}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        {
            Painter p({.identityViewports = true});
            ASSERT_TRUE(p.ok()) << p.status();
            EXPECT_EQ(p.down(c.x, c.y), c.taken ? 1 : 0) << "press";
            p.move(50, 50);
            p.up();
            // An ignored press leaves the pen up: the next stroke takes slot 0.
            EXPECT_EQ(p.stroke({{60, 70}}), 1);
            const std::vector<Stroke> taken{{c.stored, {50, 50}}, {{60, 70}}};
            const std::vector<Stroke> ignored{{{60, 70}}};
            EXPECT_EQ(p.shown(), c.taken ? taken : ignored) << "press";
        }
        {
            Painter p({.identityViewports = true});
            ASSERT_TRUE(p.ok()) << p.status();
            EXPECT_EQ(p.down(0, 0), 1);
            p.move(c.x, c.y);
            p.move(-30, -30);
            p.up();
            const std::vector<Stroke> moved{c.taken ? Stroke{{0, 0}, c.stored, {-30, -30}}
                                                    : Stroke{{0, 0}, {-30, -30}}};
            EXPECT_EQ(p.shown(), moved) << "move";
        }
    }
}

// Two stored points can lie almost 2^32 pixels apart; their distance must not overflow.
TEST_F(Strokes, AMoveAcrossTheWholeIntegerRangeIsStored) {
    for (double from : {-2000000000.0, 2000000000.0}) {
        SCOPED_TRACE(from);
        Painter p({.identityViewports = true});
        ASSERT_TRUE(p.ok()) << p.status();
        EXPECT_EQ(p.stroke({{from, 0}, {-from, 0}, {-from, 2000000000.0}}), 1);
        const int32_t a = static_cast<int32_t>(from);
        EXPECT_EQ(p.shown(), (std::vector<Stroke>{{{a, 0}, {-a, 0}, {-a, 2000000000}}}));
    }
}

TEST_F(Strokes, TheFirstStoredPointSetsDirtyAPressNever) {
    EXPECT_EQ(p.session.tool.dirty(), 0);
    EXPECT_EQ(p.stroke({{100, 100}}), 1);
    EXPECT_EQ(p.down(200, 200), 1);
    p.move(205, 205);
    EXPECT_EQ(p.session.tool.dirty(), 0) << "neither a press nor a dropped move";
    p.move(220, 220);
    EXPECT_EQ(p.session.tool.dirty(), 1);
    p.up();
    p.reset();
    EXPECT_EQ(p.session.tool.dirty(), 1) << "nothing clears it";
}

// Without the viewport service there is no window point: a press starts nothing and a move of a
// stroke already under way stores nothing.
TEST_F(Strokes, WithoutTheViewportServiceNothingIsRecorded) {
    auto toolWith = [&](bool viewports) {
        if (viewports)
            p.host().restore(lw::kViewportInfoName);
        else
            p.host().withhold(lw::kViewportInfoName);
        ASSERT_TRUE(p.session.tool.activate(p.session.instance).ok());
    };

    ASSERT_NO_FATAL_FAILURE(toolWith(false));
    EXPECT_EQ(p.down(100, 100), 0);
    p.move(200, 200);
    p.up();
    ASSERT_NO_FATAL_FAILURE(toolWith(true));
    EXPECT_EQ(p.shown(), std::vector<Stroke>{});

    EXPECT_EQ(p.down(10, 10), 1);
    ASSERT_NO_FATAL_FAILURE(toolWith(false));
    p.move(50, 50);
    ASSERT_NO_FATAL_FAILURE(toolWith(true));
    p.move(80, 90);
    p.up();
    EXPECT_EQ(p.shown(), (std::vector<Stroke>{{{10, 10}, {80, 90}}}));
    EXPECT_EQ(p.session.tool.dirty(), 1);
    p.freeze();
    EXPECT_EQ(p.helperRuns(), 1) << "the press without the service took a stroke slot";
}

}  // namespace
}  // namespace conformance
