// A failure session read back gives the host calls it was written from, to the bit: the
// numbers a random session uses (NaN, infinities, doubles of every digit, floats) included.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <limits>

#include "tools/sessions/host_calls.h"

namespace sessions {
namespace {

// Doubles are compared by their bits because == gets two cases wrong here: a NaN never equals
// itself, so a correct copy would fail, and -0.0 equals 0.0, so a lost sign would pass. The memcmp
// takes in the whole loads array, so the slots past loadCount must match too.
bool sameBits(const HostCall &a, const HostCall &b) {
    auto bits = [](double v) {
        uint64_t u;
        memcpy(&u, &v, sizeof u);
        return u;
    };
    return a.kind == b.kind && a.mode == b.mode && a.instance == b.instance &&
           a.viewport == b.viewport && a.from == b.from && a.value == b.value &&
           a.value2 == b.value2 && bits(a.x) == bits(b.x) && bits(a.y) == bits(b.y) &&
           bits(a.seconds) == bits(b.seconds) && bits(a.fps) == bits(b.fps) &&
           a.loadCount == b.loadCount && memcmp(a.loads, b.loads, sizeof a.loads) == 0;
}

TEST(FailureSession, ReadsBackEveryCallAsWritten) {
    using K = HostCall::Kind;
    const double inf = std::numeric_limits<double>::infinity();
    // 0.8f widened to a double is about 0.800000012, not 0.8, so the text must lead back to the
    // same float.
    HostCall load{.kind = K::load, .loadCount = 3, .instance = 2};
    load.loads[0] = 0.8f;
    load.loads[1] = std::numeric_limits<float>::quiet_NaN();
    load.loads[2] = -std::numeric_limits<float>::infinity();
    // Fields left out keep their defaults, and the reader must restore those as well. 0.1 + 0.2
    // gives 0.30000000000000004, which a writer that rounds to fewer digits would turn into 0.3.
    const std::vector<HostCall> calls{
        {.kind = K::create},
        {.kind = K::paint, .instance = 1, .value = INT32_MIN, .value2 = 2},
        {.kind = K::down, .instance = 1, .viewport = -1, .x = 0.1 + 0.2, .y = -inf},
        {.kind = K::move, .instance = 1, .viewport = 2, .x = NAN, .y = 2147483647.5},
        {.kind = K::up, .instance = 1, .viewport = 100, .x = 1e300, .y = -0.0},
        {.kind = K::draw, .mode = standin::DrawMode::hashTexels, .instance = 1, .viewport = 1},
        {.kind = K::copy, .instance = 0, .from = 1},
        {.kind = K::time, .instance = 0, .value = 2, .seconds = 1e12, .fps = NAN},
        {.kind = K::smallSlots, .instance = 0, .viewport = 3, .value = -1, .value2 = INT32_MAX},
        {.kind = K::tool, .instance = 0, .value = 5},
        load,
    };
    const std::vector<standin::Viewport> viewports{
        {640, 480, standin::Camera::front(30, 10)},
        {0, 0, standin::Camera::perspective({1, 2, 3}, {0, 0, 0}, {0, 1, 0}, 45, 0.1, 1e3)}};

    // Going through dumped text puts the number formatting to the test too. JSON has no NaN or
    // infinity, and the library dumps them as null, so they need a form of their own.
    const std::string text = failureSession(viewports, calls, "why", "").dump();
    FailureSession back = readFailureSession(nlohmann::json::parse(text));
    EXPECT_EQ(back.failure, "why");
    // An ASSERT, since a shorter list would make the loop below index past its end.
    ASSERT_EQ(back.calls.size(), calls.size());
    for (size_t i = 0; i < calls.size(); ++i)
        EXPECT_TRUE(sameBits(back.calls[i], calls[i])) << "step " << i << " in " << text;
    ASSERT_EQ(back.viewports.size(), 2u);
    EXPECT_EQ(back.viewports[1].width, 0);
    EXPECT_EQ(back.viewports[1].camera.kind, standin::Camera::Kind::perspective);
    EXPECT_EQ(back.viewports[1].camera.eye, (standin::Vec3{1, 2, 3}));
    EXPECT_EQ(back.viewports[0].camera.viewHeight, 30);
}

TEST(FailureSession, NamesThePlaceOfAWrongStepOrAnUnknownKey) {
    // Ends inside the camera object, with two braces still open, so that a case can add a key
    // there before closing both.
    const char *const kView =
        R"({"width": 9, "height": 9, "camera": {"kind": "orthographic", "eye": [0, 0, 1],)"
        R"( "target": [0, 0, 0], "up": [0, 1, 0], "height": 3, "fov": 0, "near": 0, "far": 2)";
    const struct {
        std::string text;
        const char *message;
    } cases[] = {
        {R"({"check": "reference model", "viewports": [], "steps": [{"do": "create"},
            {"do": "move", "instance": 0, "viewport": 0, "at": [1, "far"]}]})",
         "steps[1]: \"at\" must be a number, \"nan\", \"inf\" or \"-inf\""},
        // A misspelt key is no key to pass over: the step would play as another.
        {R"({"check": "reference model", "viewports": [], "steps": [
            {"do": "paint", "instance": 0, "panel": 0, "value": 1, "vaule": 0}]})",
         "steps[0]: unknown key \"vaule\""},
        {R"({"check": "reference model", "viewports": [], "steps": [], "seed": 4})",
         "the session: unknown key \"seed\""},
        {std::string(R"({"check": "reference model", "steps": [], "viewports": [)") + kView +
             R"(, "zoom": 2}}]})",
         "viewports[0].camera: unknown key \"zoom\""},
    };
    // Each text is valid JSON, so the error has to come from the session reader. A parse error of
    // the library is no std::runtime_error and would escape the catch below.
    for (const auto &c : cases) {
        try {
            readFailureSession(nlohmann::json::parse(c.text));
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const std::runtime_error &e) {
            // The whole message must match, with the place counted from 0: in the first case "far"
            // stands in the second step, hence steps[1].
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

}  // namespace
}  // namespace sessions
