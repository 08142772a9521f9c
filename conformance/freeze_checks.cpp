// FreezeFrame: the command lines that a press of "Freeze Frame" issues, the unprojections it asks
// of the viewport service, and the mesh the host ends up with.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conformance/painting.h"

namespace conformance {
namespace {

using standin::ViewportCall;
using standin::WindowPoint;

std::vector<std::string> commandLines(const standin::Host &host) {
    std::vector<std::string> lines;
    for (const standin::CommandCall &call : host.commands) lines.push_back(call.line);
    return lines;
}

std::vector<std::string> nullThenHelper(int helperRuns) {
    std::vector<std::string> lines{kNullLine};
    lines.insert(lines.end(), helperRuns, kHelperLine);
    return lines;
}

// The world point that viewport 0 gives a stored pixel at the freezing depth.
standin::Vec3 frozen(const standin::Host &host, Pixel p) {
    standin::Vec3 world;
    host.viewports.toWorld(0, p.x, p.y, kStrokeDepth, &world);
    return world;
}

class FreezeFrame : public PaintingSession {};

TEST_F(FreezeFrame, WithoutStrokesOnlyTheNullIsAdded) {
    p.freeze();
    EXPECT_EQ(commandLines(p.host()), nullThenHelper(0));
    EXPECT_TRUE(p.host().scene.meshCalls.empty()) << "the helper ran";
    ASSERT_EQ(p.host().scene.objects.size(), 1u);
    EXPECT_EQ(p.host().scene.objects[0].name, kObjectName);
    EXPECT_TRUE(p.host().scene.objects[0].points.empty());
}

TEST_F(FreezeFrame, EachStrokeRunsTheHelperOnceAfterTheNull) {
    const std::vector<std::vector<WindowPoint>> drawn{
        {{100, 100}, {120, 130}, {140, 160}}, {{400, 50}}, {{10, 470}, {40, 440}}};
    std::vector<Stroke> strokes;
    for (const auto &points : drawn) {
        p.stroke(points);
        strokes.push_back(pixelsOf(points));
    }
    p.freeze();
    EXPECT_EQ(commandLines(p.host()), nullThenHelper(3));
    for (const standin::CommandCall &call : p.host().commands)
        EXPECT_EQ(call.result, 1) << call.line << " was refused";
    expectMesh(p.host().scene.find(kObjectName), strokes, p.host());

    // Each helper run builds its own stroke, the one-point stroke included.
    std::vector<std::vector<standin::Vec3>> perRun(strokes.size());
    for (const standin::MeshCall &call : p.host().scene.meshCalls)
        if (call.op == standin::MeshCall::Op::addPoint && call.edit >= 0 &&
            call.edit < int(perRun.size()))
            perRun[call.edit].push_back(call.position);
    for (size_t i = 0; i < strokes.size(); ++i) {
        std::vector<standin::Vec3> expected;
        for (Pixel pixel : strokes[i]) expected.push_back(frozen(p.host(), pixel));
        EXPECT_EQ(perRun[i], expected) << "helper run " << i;
    }
}

// The stored integers go to the viewport service as they are, in viewport 0 at depth 0.5.
TEST_F(FreezeFrame, UnprojectsTheStoredPixelsInViewportZeroAtDepthHalf) {
    p.stroke({{100.75, 50.25}, {-20.5, 300.5}, {610.5, 479.75}});
    p.stroke({{10, 20}});
    p.host().viewports.calls.clear();
    p.freeze();
    std::vector<std::vector<double>> asked;
    for (const ViewportCall &call : p.host().viewports.calls) {
        EXPECT_EQ(call.op, ViewportCall::Op::unproject);
        EXPECT_EQ(call.viewport, 0);
        asked.push_back({call.in[0], call.in[1], call.in[2]});
    }
    EXPECT_EQ(asked, (std::vector<std::vector<double>>{
                         {100, 50, 0.5}, {-20, 300, 0.5}, {610, 479, 0.5}, {10, 20, 0.5}}));
}

// In a perspective view each pixel unprojects to a z of its own; one z for the whole stroke
// would bend it.
TEST_F(FreezeFrame, EachPointKeepsItsOwnZ) {
    Painter p({.configure = [](standin::Host &host) {
        host.viewports.set({standin::perspectiveViewport(), standin::frontViewport()});
    }});
    ASSERT_TRUE(p.ok()) << p.status();
    const std::vector<WindowPoint> points{{100.5, 100.5}, {300.5, 200.5}, {500.5, 420.5}};
    p.stroke(points);
    const Stroke stroke = pixelsOf(points);
    ASSERT_EQ(p.shown(), std::vector<Stroke>{stroke});
    p.freeze();
    expectMesh(p.host().scene.find(kObjectName), {stroke}, p.host());

    std::set<double> zs;
    for (Pixel pixel : stroke) zs.insert(frozen(p.host(), pixel)[2]);
    EXPECT_EQ(zs.size(), stroke.size()) << "the case needs a z per point";
}

TEST_F(FreezeFrame, PressingTwiceAddsTwoNullsWithTheSameStrokes) {
    p.stroke({{100, 100}, {150, 150}});
    p.stroke({{300, 200}});
    p.freeze();
    p.freeze();
    std::vector<std::string> twice = nullThenHelper(2);
    for (const std::string &line : nullThenHelper(2)) twice.push_back(line);
    EXPECT_EQ(commandLines(p.host()), twice);
    const auto &objects = p.host().scene.objects;
    ASSERT_EQ(objects.size(), 2u);
    const std::vector<Stroke> strokes{{{100, 100}, {150, 150}}, {{300, 200}}};
    for (const standin::SceneObject &object : objects) {
        EXPECT_EQ(object.name, kObjectName);
        expectMesh(&object, strokes, p.host());
    }
}

// Without the command function there is nobody to build the mesh, without the viewport service
// no world point: the press does nothing at all, not even the null.
TEST_F(FreezeFrame, WithoutTheCommandFunctionOrTheViewportServiceNothingHappens) {
    for (bool commandMissing : {true, false}) {
        SCOPED_TRACE(commandMissing ? "no command function" : "no viewport service");
        Painter p({.configure = [&](standin::Host &host) {
            if (commandMissing) host.withhold(lw::kCommandName);
        }});
        ASSERT_TRUE(p.ok()) << p.status();
        EXPECT_EQ(p.stroke({{100, 100}, {150, 150}}), 1);
        if (!commandMissing) {
            // The stroke needed the service; the tool's next activation finds none.
            p.host().withhold(lw::kViewportInfoName);
            ASSERT_TRUE(p.session.tool.activate(p.session.instance).ok());
        }
        p.host().viewports.calls.clear();
        p.freeze();
        EXPECT_EQ(commandLines(p.host()), std::vector<std::string>{});
        EXPECT_TRUE(p.host().viewports.calls.empty());
        EXPECT_TRUE(p.host().scene.objects.empty());
        EXPECT_TRUE(p.host().scene.meshCalls.empty());
    }
}

// The canvas keeps no viewport per stroke: pixels drawn in the perspective view are unprojected
// in the front view.
TEST_F(FreezeFrame, StrokesDrawnInViewportOneAreFrozenThroughViewportZero) {
    const std::vector<WindowPoint> points{{50.5, 60.5}, {250.5, 160.5}, {450.5, 380.5}};
    p.stroke(points, 1);
    const Stroke stroke = pixelsOf(points);
    ASSERT_EQ(p.shown(1), std::vector<Stroke>{stroke});
    p.host().viewports.calls.clear();
    p.freeze();
    for (const ViewportCall &call : p.host().viewports.calls) EXPECT_EQ(call.viewport, 0);
    expectMesh(p.host().scene.find(kObjectName), {stroke}, p.host());
}

// Command results are not read: a refused null line still sends every stroke.
TEST_F(FreezeFrame, ARefusedNullLineDoesNotStopTheStrokes) {
    p.stroke({{100, 100}, {150, 150}});
    p.stroke({{300, 200}});
    p.host().failCommand.arm(1);
    p.freeze();
    EXPECT_EQ(commandLines(p.host()), nullThenHelper(2));
    ASSERT_FALSE(p.host().commands.empty());
    EXPECT_EQ(p.host().commands[0].result, 0);
}

}  // namespace
}  // namespace conformance
