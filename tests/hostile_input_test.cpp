// Hostile host input: pointer positions the viewport service cannot place, viewport numbers the
// host does not have, times and frame rates that make no frame, load streams that misreport
// what they read. The module must take what makes sense, ignore the rest, and stay defined
// doing it (the native-asan build runs these under AddressSanitizer and UBSan).
#include <gtest/gtest.h>

#include <stdint.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "conformance/observed.h"
#include "conformance/painting.h"
#include "standin/session.h"
#include "standin/streams.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int kFront = 0;        // the stand-in's orthographic viewport
constexpr int kPerspective = 1;  // and its perspective one

const standin::ModuleFile &module() { return standin::sharedModule(DRAVEL_MODULE_PATH); }

// Whether a window coordinate can be a stroke point: finite, and in the 32-bit range once
// truncated toward zero.
bool placeable(double v) {
    return std::isfinite(v) && std::trunc(v) >= INT32_MIN && std::trunc(v) <= INT32_MAX;
}

class Hostile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(module().ok()) << module().status().text();
        ASSERT_TRUE(s.start()) << s.status().text();
        ASSERT_TRUE(s.setPaint(true));
    }

    // A pointer event whose world position is whatever the host says it is.
    lw::ToolEvent at(int viewport, const standin::Vec3 &world) const {
        lw::ToolEvent event = s.host.viewports.event(viewport, 0, 0);
        for (int i = 0; i < 3; ++i) event.position[i] = world[i];
        return event;
    }

    std::vector<conformance::Stroke> drawnStrokes(int viewport = kFront) {
        return conformance::strokesIn(*s.draw(viewport, standin::DrawMode::texturePointer));
    }

    standin::Session s{module()};
};

// The projection of these positions is NaN, infinite, or beyond 32 bits, except for a few that
// land on an ordinary pixel. Whatever the window point, a press there starts a stroke exactly
// when the point is placeable, and a move there stores it exactly then.
TEST_F(Hostile, PointerPositionsThatProjectOffTheIntegerRangeAreIgnored) {
    const struct {
        const char *name;
        standin::Vec3 world;
    } cases[] = {
        {"x NaN", {kNaN, 0, 0}},
        {"y NaN", {0, kNaN, 0}},
        {"z NaN", {0, 0, kNaN}},
        {"x infinite", {kInf, 0, 0}},
        {"y minus infinite", {0, -kInf, 0}},
        {"z infinite", {0, 0, kInf}},
        {"x the largest double", {DBL_MAX, 0, 0}},
        {"y -1e300", {0, -1e300, 0}},
        {"x 1e12, beyond 32 bits as pixels", {1e12, 0, 0}},
        {"x 1e6, within 32 bits as pixels", {1e6, 0, 0}},
        {"a denormal", {4.9e-324, -4.9e-324, 0}},
        {"the perspective camera's eye", {6, 4, 8}},
        {"behind the perspective camera", {12, 8, 16}},
    };
    const standin::WindowPoint press = {-100000.5, -100000.5};
    for (int viewport : {kFront, kPerspective}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.name) +
                         (viewport == kFront ? ", front view" : ", perspective view"));
            standin::Vec3 window;
            s.host.viewports.toWindow(viewport, c.world, &window);
            const bool taken = placeable(window[0]) && placeable(window[1]);
            const conformance::Pixel pixel = {taken ? static_cast<int32_t>(window[0]) : 0,
                                              taken ? static_cast<int32_t>(window[1]) : 0};
            const lw::ToolEvent hostile = at(viewport, c.world);

            s.tool.reset(hostile);
            EXPECT_EQ(s.tool.down(hostile), taken ? 1 : 0) << "press";
            s.tool.up(hostile);
            EXPECT_EQ(drawnStrokes(), taken ? std::vector<conformance::Stroke>{{pixel}}
                                            : std::vector<conformance::Stroke>{})
                << "press";

            s.tool.reset(hostile);
            ASSERT_EQ(s.tool.down(s.host.viewports.event(viewport, press)), 1);
            s.tool.move(hostile);
            s.tool.up(hostile);
            const auto strokes = drawnStrokes();
            ASSERT_EQ(strokes.size(), 1u);
            EXPECT_EQ(strokes[0].size(), taken ? 2u : 1u) << "move";
            if (taken && strokes[0].size() == 2) EXPECT_EQ(strokes[0][1], pixel) << "move";
        }
    }
}

// For a viewport number the host does not have, its service writes zeros: the module goes on
// with window point (0, 0), a viewport of no size and world points at the origin.
TEST_F(Hostile, ViewportNumbersTheHostDoesNotHaveGiveTheServicesZeros) {
    const int32_t numbers[] = {-1, 2, 99, INT32_MIN, INT32_MAX};
    const std::vector<standin::WindowPoint> stroke = {{100.5, 100.5}, {130.5, 140.5}};
    for (int32_t number : numbers) {
        SCOPED_TRACE("viewport " + std::to_string(number));
        s.tool.reset(s.host.viewports.event(kFront, 1, 1));
        s.stroke(kFront, stroke);

        // A press there lands on (0, 0); a move there does not clear the spacing from it.
        const lw::ToolEvent outside = s.host.viewports.event(number, 300, 300);
        EXPECT_EQ(s.tool.down(outside), 1);
        s.tool.move(outside);
        s.tool.up(outside);
        EXPECT_EQ(drawnStrokes(),
                  (std::vector<conformance::Stroke>{conformance::pixelsOf(stroke), {{0, 0}}}));

        standin::Vec3 handle = {1, 1, 1};
        EXPECT_EQ(s.tool.handle(outside, 0, &handle), 0);
        EXPECT_EQ(handle, (standin::Vec3{0, 0, 0}));

        // Drawn into it, the frame and the quad collapse onto zeros; the strokes are as recorded.
        auto drawn = s.draw(number, standin::DrawMode::texturePointer);
        using Op = standin::DrawCall::Op;
        const auto frame = drawn->of(Op::line);
        ASSERT_GE(frame.size(), 4u);
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(frame[i]->system, lw::kSystemWorld);
            EXPECT_EQ(frame[i]->p[0], (standin::Vec3{0, 0, 0}));
            EXPECT_EQ(frame[i]->p[1], (standin::Vec3{0, 0, 0}));
        }
        const auto quads = drawn->of(Op::quad);
        ASSERT_EQ(quads.size(), 1u);
        for (const standin::Vec3 &corner : quads[0]->p)
            EXPECT_EQ(corner, (standin::Vec3{0, 0, 0.5}));
        EXPECT_NE(conformance::texturePointer(*drawn), nullptr);
        EXPECT_EQ(conformance::strokesIn(*drawn),
                  (std::vector<conformance::Stroke>{conformance::pixelsOf(stroke), {{0, 0}}}));
    }
}

// Times and frame rates whose frame number is NaN, infinite or beyond 32 bits: the event answers
// 0.0, the one layer of each kind stays current, and recording goes on into it.
TEST_F(Hostile, TimesAndFrameRatesThatMakeNoFrameChangeNothing) {
    const struct {
        const char *name;
        double time;
        double framesPerSecond;
    } cases[] = {
        {"time NaN", kNaN, 30},
        {"time infinite", kInf, 30},
        {"time minus infinite", -kInf, 30},
        {"time 1e300", 1e300, 30},
        {"time -1e300", -1e300, 30},
        {"time 2^31 s", 2147483648.0, 1},
        {"time just below -2^31 s", -2147483649.0, 1},
        {"rate NaN", 1, kNaN},
        {"rate infinite", 1, kInf},
        {"rate minus infinite", 1, -kInf},
        {"rate 1e300", 2, 1e300},
        {"both the largest double", DBL_MAX, DBL_MAX},
        {"both NaN", kNaN, kNaN},
        {"time 0 at an infinite rate", 0, kInf},
    };
    s.stroke(kFront, {{100.5, 100.5}, {120.5, 130.5}});
    std::vector<conformance::Stroke> expected = drawnStrokes();
    const unsigned char *texture =
        conformance::texturePointer(*s.draw(kFront, standin::DrawMode::texturePointer));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        s.host.interfaceInfo.currentTime = c.time;
        s.host.sceneInfo.framesPerSecond = c.framesPerSecond;
        EXPECT_EQ(s.handler.event(s.instance, lw::kEventTimeChanged), 0.0);
        auto drawn = s.draw(kFront, standin::DrawMode::texturePointer);
        EXPECT_EQ(conformance::texturePointer(*drawn), texture);
        EXPECT_EQ(conformance::strokesIn(*drawn), expected);

        const double x = 150.5 + 20 * expected.size();
        const std::vector<standin::WindowPoint> next = {{x, 50.5}, {x + 15, 70.5}};
        EXPECT_EQ(s.stroke(kFront, next), 1);
        expected.push_back(conformance::pixelsOf(next));
        EXPECT_EQ(drawnStrokes(), expected) << "the next stroke goes into the layer drawn";
    }
}

// A stream that writes some of the values asked for and claims a count of its own.
struct Misreporting {
    int32_t writes;
    int32_t claims;

    static int32_t read(void *data, float *values, int32_t count) {
        const auto *self = static_cast<const Misreporting *>(data);
        const float offered[] = {7, 8, 9};
        for (int32_t i = 0; i < self->writes && i < count; ++i) values[i] = offered[i];
        return self->claims;
    }
};

// The module stores what the stream says it supplied, never more than three values and never
// a negative number of them; what it did not supply keeps its former value.
TEST_F(Hostile, LoadStreamsThatMisreportTheirCountKeepTheRestAsItWas) {
    const struct {
        const char *name;
        Misreporting stream;
        std::vector<float> saved;
    } cases[] = {
        {"supplies nothing", {0, 0}, {1, 2, 3}},
        {"claims -1", {0, -1}, {1, 2, 3}},
        {"claims the lowest count", {3, INT32_MIN}, {1, 2, 3}},
        {"writes three, claims one", {3, 1}, {7, 2, 3}},
        {"claims four of three", {3, 4}, {7, 8, 9}},
        {"claims the highest count", {3, INT32_MAX}, {7, 8, 9}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        standin::LoadSource former({1, 2, 3});
        ASSERT_EQ(s.handler.load(s.instance, former), nullptr);

        Misreporting stream = c.stream;
        const lw::LoadStream record = {&stream, &Misreporting::read};
        EXPECT_EQ(s.handler.funcs.load(s.instance, &record), nullptr);

        standin::SaveSink sink;
        s.handler.save(s.instance, sink);
        ASSERT_EQ(sink.writes.size(), 1u);
        EXPECT_EQ(sink.writes[0].count, 3);
        std::vector<uint32_t> saved, expected;
        for (float v : sink.writes[0].values) saved.push_back(std::bit_cast<uint32_t>(v));
        for (float v : c.saved) expected.push_back(std::bit_cast<uint32_t>(v));
        EXPECT_EQ(saved, expected);
    }
}

}  // namespace
