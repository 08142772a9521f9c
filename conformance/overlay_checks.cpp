// Overlay: every call the draw slot makes, in order, against the viewport service and the draw
// access, for new canvases in several viewports and for canvases with strokes.
#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conformance/observed.h"
#include "conformance/painting.h"

namespace conformance {
namespace {

using Op = standin::DrawCall::Op;
using standin::DrawCall;
using standin::Vec3;

using dravel::kFrameDepth;
using dravel::kStatusOff;
using dravel::kStatusOn;

// Writes the viewport service's calls as text in the order they were made. A rect line shows only
// the size that came back; the other two show the point asked and the point answered. The flag
// that expectedOverlay fills from known is not printed, so it takes no part in the comparison.
std::vector<std::string> viewportLines(const std::vector<standin::ViewportCall> &calls) {
    std::vector<std::string> lines;
    for (const standin::ViewportCall &c : calls) {
        char text[64];
        switch (c.op) {
        case standin::ViewportCall::Op::rect:
            snprintf(text, sizeof text, "rect %d -> %g x %g", c.viewport, c.out[0], c.out[1]);
            lines.push_back(text);
            break;
        case standin::ViewportCall::Op::project:
            snprintf(text, sizeof text, "project %d ", c.viewport);
            lines.push_back(text + pointText(c.in) + " -> " + pointText(c.out));
            break;
        case standin::ViewportCall::Op::unproject:
            snprintf(text, sizeof text, "unproject %d ", c.viewport);
            lines.push_back(text + pointText(c.in) + " -> " + pointText(c.out));
            break;
        }
    }
    return lines;
}

// One draw of the canvas into a viewport, with the viewport service's calls it made.
struct Drawn {
    std::unique_ptr<standin::DrawRecorder> recorder;
    // A copy of the host's log, so service calls made after the draw do not change it.
    std::vector<standin::ViewportCall> viewportCalls;
};

Drawn draw(Painter &p, int viewport) {
    // Painting a stroke can call the viewport service too. Without this clear, those calls would
    // be counted as the draw's own.
    p.host().viewports.calls.clear();
    Drawn drawn{p.session.draw(viewport, standin::DrawMode::texturePointer), {}};
    drawn.viewportCalls = p.host().viewports.calls;
    return drawn;
}

// The viewport service's calls and the drawing calls that one draw must make. The texture's
// address is the module's to choose: it is taken from the draw, once its size has been checked.
struct Expected {
    std::vector<std::string> viewportCalls;
    std::vector<std::string> drawCalls;
};

// Works out from the host's viewports what a correct draw asks and sends, then formats both lists
// with the functions that format the observed calls, so equal calls give equal lines. It returns a
// value, so it can use EXPECT but not ASSERT, which needs a void function.
Expected expectedOverlay(const standin::Host &host, int viewport, const char *status,
                         const std::vector<Stroke> &strokes, const standin::DrawRecorder &drawn) {
    // The range is tested before at() is called. For a number outside it, such as 5 or -1, w and h
    // are 0 and the window corners below shrink to (0, 1), (0, 1), (0, 0) and (0, 0).
    const bool known = viewport >= 0 && viewport < host.viewports.count();
    const double w = known ? host.viewports.at(viewport).width : 0;
    const double h = known ? host.viewports.at(viewport).height : 0;

    // The corners go row by row, not round the frame: a 300 by 200 view gives (0, 1), (300, 1),
    // (0, 200), (300, 200). The service must be asked in this order, while the frame's lines visit
    // them as 0, 1, 3, 2 and back to 0.
    const double window[4][2] = {{0, 1}, {w, 1}, {0, h}, {w, h}};
    Vec3 corner[4];
    std::vector<standin::ViewportCall> service{
        {standin::ViewportCall::Op::rect, viewport, {}, {w, h, 0}, known}};
    for (int c = 0; c < 4; ++c) {
        host.viewports.toWorld(viewport, window[c][0], window[c][1], kFrameDepth, &corner[c]);
        service.push_back({standin::ViewportCall::Op::unproject,
                           viewport,
                           {window[c][0], window[c][1], kFrameDepth},
                           corner[c],
                           known});
    }

    const auto texture = drawn.of(Op::setTexture);
    EXPECT_EQ(texture.size(), 1u);
    DrawCall textureCall{.op = Op::setTexture, .size = 512};
    // Address and hash are copied from the draw, so the comparison can only fail on the texture's
    // size, its place among the calls or the number of such calls. With no texture call the
    // expected line stays in the list and the comparison fails, without an access to texture[0].
    if (!texture.empty()) {
        EXPECT_NE(texture[0]->texels, nullptr);
        textureCall.texels = texture[0]->texels;
        textureCall.texelHash = texture[0]->texelHash;
    }

    // The order of this list is part of the check, because the lines are compared one by one.
    // Members that an op does not use can stay at their defaults, since drawnLines does not print
    // them.
    std::vector<DrawCall> calls{
        {.op = Op::line, .p = {corner[0], corner[1]}, .system = lw::kSystemWorld},  // top
        {.op = Op::line, .p = {corner[1], corner[3]}, .system = lw::kSystemWorld},  // right
        {.op = Op::line, .p = {corner[3], corner[2]}, .system = lw::kSystemWorld},  // bottom
        {.op = Op::line, .p = {corner[2], corner[0]}, .system = lw::kSystemWorld},  // left
        {.op = Op::text,
         .p = {Vec3{10, 10, kFrameDepth}},
         .system = lw::kSystemWindow,
         .text = status,
         .justify = 0},
        {.op = Op::setColor, .rgba = {1, 1, 1, 1}},
        textureCall,
        {.op = Op::setUVs, .uv = {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}}},
        {.op = Op::quad,
         .p = {Vec3{0, 0, kStrokeDepth}, Vec3{w, 0, kStrokeDepth}, Vec3{w, h, kStrokeDepth},
               Vec3{0, h, kStrokeDepth}},
         .system = lw::kSystemWindow},
    };
    // A stroke of n points gives one point call and n - 1 lines, so four points give a point and
    // three lines. Each stroke needs at least one point, because stroke[0] is read
    // unconditionally.
    for (const Stroke &stroke : strokes) {
        auto at = [](Pixel p) { return Vec3{double(p.x), double(p.y), kStrokeDepth}; };
        calls.push_back({.op = Op::point, .p = {at(stroke[0])}, .system = lw::kSystemWindow});
        for (size_t j = 1; j < stroke.size(); ++j)
            calls.push_back({.op = Op::line,
                             .p = {at(stroke[j - 1]), at(stroke[j])},
                             .system = lw::kSystemWindow});
    }
    return {viewportLines(service), drawnLines(calls)};
}

void expectOverlay(Painter &p, int viewport, const char *status,
                   const std::vector<Stroke> &strokes) {
    // The draw comes first because the expected texture line is built from what it recorded.
    Drawn drawn = draw(p, viewport);
    Expected expected = expectedOverlay(p.host(), viewport, status, strokes, *drawn.recorder);
    EXPECT_EQ(viewportLines(drawn.viewportCalls), expected.viewportCalls);
    EXPECT_EQ(drawnLines(*drawn.recorder), expected.drawCalls);
    // The context is not part of the text lines, so it is compared separately. A failing ASSERT
    // leaves only this function, and the calling test goes on.
    for (const DrawCall &call : drawn.recorder->calls)
        ASSERT_EQ(call.context, drawn.recorder->context()) << "a call with another context";
}

class Overlay : public PaintingSession {};

// The frame and the status text come before the colour is set, so they keep the colour current
// at the call; the quad and the strokes are white.
TEST_F(Overlay, ANewCanvasDrawsFrameStatusAndTextureInThatOrder) {
    struct Case {
        const char *name;
        int viewport;
        bool paint;
    };
    const Case cases[] = {
        {"front view, painting off", 0, false},
        {"perspective view, painting on", 1, true},
        {"a 300 by 200 view", 2, false},
        {"a viewport number the host lacks: sizes and corners 0", 5, true},
        {"a negative viewport number", -1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a Painter of its own, which hides the fixture's p, so painting state and
        // viewports do not carry over between cases. The added view becomes number 2, after the
        // host's own 0 and 1, and leaves 5 unknown.
        Painter p({.paint = c.paint, .configure = [](standin::Host &host) {
                       host.viewports.add({300, 200, standin::Camera::front(20.0, 5.0)});
                   }});
        ASSERT_TRUE(p.ok()) << p.status();
        expectOverlay(p, c.viewport, c.paint ? kStatusOn : kStatusOff, {});
    }
}

TEST_F(Overlay, EachStrokeFollowsTheQuadAsAPointAndALineToEachNextPoint) {
    p.stroke({{100, 100}});
    p.stroke({{200, 50}, {230, 90}});
    p.stroke({{10, 400}, {30, 380}, {50, 360}, {61.5, 349.5}});
    // Stored pixels are whole numbers: the last point, drawn at (61.5, 349.5), is expected at (61,
    // 349), with the fraction dropped.
    const std::vector<Stroke> strokes{
        {{100, 100}}, {{200, 50}, {230, 90}}, {{10, 400}, {30, 380}, {50, 360}, {61, 349}}};
    // Strokes are window pixels: every viewport shows them at the same pixels.
    for (int viewport : {0, 1}) {
        SCOPED_TRACE(viewport);
        expectOverlay(p, viewport, kStatusOn, strokes);
    }
}

TEST_F(Overlay, TheStrokeBeingDrawnIsShownFromItsFirstPoint) {
    ASSERT_EQ(p.down(300, 300), 1);
    EXPECT_EQ(p.shown(), (std::vector<Stroke>{{{300, 300}}}));
    // The pen has not been lifted, so the same stroke grows by a point and no second stroke
    // starts.
    p.move(320, 330);
    EXPECT_EQ(p.shown(), (std::vector<Stroke>{{{300, 300}, {320, 330}}}));
}

TEST_F(Overlay, AfterAResetNoStrokeIsDrawn) {
    p.stroke({{100, 100}, {120, 120}});
    p.stroke({{300, 300}});
    EXPECT_EQ(p.reset(), 0);
    // Only the strokes go: frame, status text, texture and quad are still expected, and painting
    // stays on.
    expectOverlay(p, 0, kStatusOn, {});
}

TEST_F(Overlay, WithoutTheViewportServiceNothingIsDrawn) {
    Painter p({.configure = [](standin::Host &host) { host.withhold(lw::kViewportInfoName); }});
    ASSERT_TRUE(p.ok()) << p.status();
    // The result is not checked, because the draws below must be empty whether or not the canvas
    // took the stroke.
    p.stroke({{100, 100}, {150, 150}});
    for (int viewport : {0, 1}) {
        Drawn drawn = draw(p, viewport);
        // The list must be wholly empty: even the status text, whose position does not depend on
        // the viewport's size, is left out.
        EXPECT_EQ(drawnLines(*drawn.recorder), std::vector<std::string>{}) << viewport;
        EXPECT_TRUE(drawn.viewportCalls.empty());
    }
}

}  // namespace
}  // namespace conformance
