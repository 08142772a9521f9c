// Check group ToolSlots: the viewport tool's activation and its small slots (help, dirty state,
// handle count and position, stroke reset, integer echo), judged by their results, by what the
// host's viewport service is asked, and by what the canvas draws afterwards.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "conformance/conformance.h"
#include "conformance/observed.h"
#include "standin/session.h"

namespace conformance {
namespace {

constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();
constexpr int kNoSuchViewport = 7;  // the host has viewports 0 and 1

// What the draw slot shows of these strokes, recorded in viewport 0 one after the other from
// the first stroke slot on: each stroke's first point, then a line to each further point. The
// points lie far enough apart to be stored, and whole pixels of viewport 0 come back exact.
std::vector<std::string> strokesShown(
    const std::vector<std::vector<standin::WindowPoint>> &strokes) {
    using Op = standin::DrawCall::Op;
    // Three points give three calls: {100, 100}, {120, 130}, {140, 160} become a point at the
    // first, a line from the first to the second and a line from the second to the third. A stroke
    // of one point gives just that point, and an empty stroke gives nothing.
    std::vector<standin::DrawCall> calls;
    for (const auto &points : strokes) {
        for (size_t i = 0; i < points.size(); ++i) {
            const standin::Vec3 at = {points[i].x, points[i].y, 0.5};
            standin::DrawCall call{.op = i == 0 ? Op::point : Op::line};
            call.system = lw::kSystemWindow;
            if (i == 0) {
                call.p[0] = at;
            } else {
                call.p[0] = {points[i - 1].x, points[i - 1].y, 0.5};
                call.p[1] = at;
            }
            calls.push_back(call);
        }
    }
    // The expected calls go through drawnLines, which also words the canvas's real draws, so both
    // sides of a comparison have one format.
    return drawnLines(calls);
}

// The tests work on the session s that StartedSession supplies. Googletest builds a new fixture
// object for each test, so a test that records strokes switches painting on for itself.
class ToolSlots : public StartedSession {};

TEST_F(ToolSlots, HelpCountAndEchoAnswerTheSameForEveryEvent) {
    const lw::ToolEvent events[] = {s.host.viewports.event(0, 100, 100),
                                    s.host.viewports.event(1, 5, 470),
                                    s.host.viewports.event(kNoSuchViewport, 0, 0)};
    const int32_t values[] = {0, 1, -1, 42, -12345, kIntMax, kIntMin};
    // Taken before any slot is called and compared after done, so a slot that altered what is
    // drawn in viewport 0 would show as a difference.
    const auto before = drawnLines(*s.draw(0));
    for (const lw::ToolEvent &e : events) {
        SCOPED_TRACE("viewport " + std::to_string(e.viewport));
        EXPECT_STREQ(s.tool.help(e), "GizmoTests");
        EXPECT_EQ(s.tool.count(e), 1);
        for (int32_t v : values) EXPECT_EQ(s.tool.echo(e, v), v);
    }
    s.tool.done();
    EXPECT_EQ(drawnLines(*s.draw(0)), before) << "none of these slots changes the canvas";
}

TEST_F(ToolSlots, HandleIsTheViewportsTopLeftCornerAtDepthPointOneForEveryIndex) {
    for (int viewport : {0, 1, kNoSuchViewport}) {
        standin::Vec3 expected;
        s.host.viewports.toWorld(viewport, 0.0, 0.0, 0.1, &expected);  // zeros for no viewport
        for (int32_t index : {0, 1, -1}) {
            // Both pointer positions must give the same answer: the handle depends on the event's
            // viewport, not on where the pointer is or on the index.
            for (standin::WindowPoint at : {standin::WindowPoint{320, 240}, {17.5, 400}}) {
                SCOPED_TRACE("viewport " + std::to_string(viewport) + ", index " +
                             std::to_string(index) + ", pointer at " + std::to_string(at.x));
                // Emptied for each query, so that the one call counted below belongs to this
                // handle call and not to an earlier turn of the loop.
                s.host.viewports.calls.clear();
                // Nines differ from the zeros expected for the absent viewport, so a slot that
                // leaves the output unwritten fails there too.
                standin::Vec3 position = {9, 9, 9};
                EXPECT_EQ(s.tool.handle(s.host.viewports.event(viewport, at), index, &position), 0);
                EXPECT_EQ(position, expected);
                // This has to be an ASSERT: the next line reads calls[0], and after a failed
                // EXPECT the test would go on to index an empty vector.
                ASSERT_EQ(s.host.viewports.calls.size(), 1u);
                const standin::ViewportCall &call = s.host.viewports.calls[0];
                EXPECT_EQ(call.op, standin::ViewportCall::Op::unproject);
                EXPECT_EQ(call.viewport, viewport) << "the event's viewport, from byte 240";
                EXPECT_EQ(call.in, (standin::Vec3{0.0, 0.0, 0.1}));
            }
        }
    }
}

TEST_F(ToolSlots, DirtyIsZeroUntilAPointIsStoredAndOneFromThenOn) {
    EXPECT_EQ(s.tool.dirty(), 0) << "new canvas";
    ASSERT_TRUE(s.setPaint(true));
    auto at = [&](double x, double y) { return s.host.viewports.event(0, x, y); };

    s.tool.down(at(100, 100));
    s.tool.up(at(100, 100));
    s.tool.down(at(200, 200));
    s.tool.up(at(200, 200));
    EXPECT_EQ(s.tool.dirty(), 0) << "pointer downs alone store no further point";

    // Both moves are measured from the point at 100, 100, because the dropped one does not become
    // the last point. The first is 5 off on each axis, about 7.1 away and under the spacing of 10;
    // the second is 20 and 30 off, about 36 away, and is kept.
    s.tool.down(at(100, 100));
    s.tool.move(at(105, 105));
    EXPECT_EQ(s.tool.dirty(), 0) << "a move too close to the last point is dropped";
    s.tool.move(at(120, 130));
    EXPECT_EQ(s.tool.dirty(), 1) << "a stored point";
    s.tool.up(at(120, 130));
    EXPECT_EQ(s.tool.dirty(), 1);
    EXPECT_EQ(s.tool.reset(at(0, 0)), 0);
    EXPECT_EQ(s.tool.dirty(), 1) << "reset leaves the flag";
}

TEST_F(ToolSlots, ResetHidesEveryStrokeAndRecordingStartsAgainAtTheFirst) {
    const std::vector<standin::WindowPoint> a = {{100, 100}, {120, 130}, {140, 160}};
    const std::vector<standin::WindowPoint> b = {{300, 200}, {330, 150}};
    const std::vector<standin::WindowPoint> c = {{50, 400}, {70, 380}, {90, 360}};
    ASSERT_TRUE(s.setPaint(true));
    s.stroke(0, a);
    s.stroke(0, b);
    s.stroke(0, c);
    // Shows that all three strokes were there to hide. Without it, the empty result after the
    // reset could also mean that nothing had been recorded.
    ASSERT_EQ(strokeLines(*s.draw(0)), strokesShown({a, b, c}));

    EXPECT_EQ(s.tool.reset(s.host.viewports.event(0, 0, 0)), 0);
    auto drawn = s.draw(0);
    EXPECT_TRUE(strokeLines(*drawn).empty()) << "no stroke is shown after a reset";
    EXPECT_EQ(statusLine(*drawn), "Mode: Vector Painting: on") << "painting stays on";

    // Stroke b has two points where a, the first stroke before the reset, had three, so a point
    // count left over from a would show as an extra line.
    s.stroke(0, b);
    EXPECT_EQ(strokeLines(*s.draw(0)), strokesShown({b}))
        << "the next stroke is the first again, and the only one shown";
    s.stroke(0, a);
    EXPECT_EQ(strokeLines(*s.draw(0)), strokesShown({b, a}));
}

TEST_F(ToolSlots, ResetDuringADragPutsThePenUp) {
    ASSERT_TRUE(s.setPaint(true));
    // The down alone leaves the dirty flag at 0, so the flag can tell below whether the later move
    // stored a point.
    ASSERT_EQ(s.tool.down(s.host.viewports.event(0, 100, 100)), 1);
    EXPECT_EQ(s.tool.reset(s.host.viewports.event(0, 100, 100)), 0);
    s.tool.move(s.host.viewports.event(0, 150, 170));  // far enough to store, were the pen down
    EXPECT_EQ(s.tool.dirty(), 0) << "the move after the reset stored a point";
    EXPECT_TRUE(strokeLines(*s.draw(0)).empty());
}

TEST_F(ToolSlots, WithoutTheViewportServiceTheHandleIsTheOriginAndNoSlotFails) {
    // A local session that hides the fixture's s, so that the service can be withheld before start
    // runs.
    standin::Session s(module());
    s.host.withhold(lw::kViewportInfoName);
    ASSERT_TRUE(s.start()) << s.status().text();
    ASSERT_TRUE(s.setPaint(true));
    const lw::ToolEvent e = s.host.viewports.event(0, 100, 100);

    standin::Vec3 position = {9, 9, 9};
    EXPECT_EQ(s.tool.handle(e, 0, &position), 0);
    EXPECT_EQ(position, (standin::Vec3{0, 0, 0}));
    // Nothing may call through the missing service, whichever slot the host calls.
    s.draw(0);
    s.stroke(0, {{100, 100}, {130, 140}, {160, 180}});
    s.tool.reset(e);
    s.tool.done();
    EXPECT_STREQ(s.tool.help(e), "GizmoTests");
    EXPECT_EQ(s.tool.count(e), 1);
    EXPECT_EQ(s.tool.echo(e, -3), -3);

    // Offered again, the service is looked up afresh and used.
    s.host.restore(lw::kViewportInfoName);
    // Restoring the service is not enough by itself to test the lookup: this second activation, on
    // the same instance, gives the module the occasion to ask for it again.
    ASSERT_TRUE(s.tool.activate(s.instance).ok());
    standin::Vec3 expected;
    s.host.viewports.toWorld(0, 0.0, 0.0, 0.1, &expected);
    EXPECT_EQ(s.tool.handle(e, 0, &position), 0);
    EXPECT_EQ(position, expected);
}

TEST_F(ToolSlots, ActivationTakesAnyVersionAndFillsEverySlot) {
    const int32_t versions[] = {0, 1, 2, 3, 4, 5, 100, -1, kIntMax, kIntMin};
    standin::Vec3 expected;
    s.host.viewports.toWorld(1, 0.0, 0.0, 0.1, &expected);
    for (int32_t version : versions) {
        SCOPED_TRACE("version " + std::to_string(version));
        // The same instance is activated again for each version and its slots are called after
        // each activation, so a version that is treated differently fails under its own trace.
        standin::Activation a = s.tool.activate(s.instance, version);
        EXPECT_EQ(a.code, 0);
        // Checked before a slot is called, since calling a null one would crash the run. The
        // message evaluates front() only when the check fails, which is when the list has an entry
        // to name.
        ASSERT_TRUE(s.tool.missing().empty()) << s.tool.missing().front() << " left null";
        const lw::ToolEvent e = s.host.viewports.event(1, 10, 10);
        EXPECT_STREQ(s.tool.help(e), "GizmoTests");
        standin::Vec3 position = {9, 9, 9};
        EXPECT_EQ(s.tool.handle(e, 0, &position), 0);
        EXPECT_EQ(position, expected);
    }
}

}  // namespace
}  // namespace conformance
