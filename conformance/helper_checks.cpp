// Helper: the mesh edits of the CommandSequence server "kesmo_dravelhelper", call by call, run
// through whole presses of "Freeze Frame" and directly through the host's command server.
#include <stdint.h>
#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conformance/faults.h"
#include "conformance/observed.h"
#include "conformance/painting.h"

namespace conformance {
namespace {

using standin::MeshCall;

// One line per call of the module into the edit numbered edit (-1: begins that were refused).
// Polygon vertices are named by the place of their id among the ids this edit's addPoint gave.
std::vector<std::string> editLines(const standin::Scene &scene, int edit) {
    std::vector<std::string> lines;
    std::vector<void *> ids;
    for (const MeshCall &c : scene.meshCalls) {
        if (c.edit != edit) continue;
        char text[160];
        switch (c.op) {
        case MeshCall::Op::begin:
            snprintf(text, sizeof text, "begin %d %d %d%s", c.pointBuffer, c.polygonBuffer,
                     c.selection, c.result ? "" : " refused");
            lines.push_back(text);
            break;
        case MeshCall::Op::addPoint:
            ids.push_back(c.result);
            lines.push_back("point " + pointText(c.position));
            break;
        case MeshCall::Op::addPolygon: {
            snprintf(text, sizeof text, "polygon type %u template %s surface %s count %d:", c.type,
                     c.templatePolygon ? "set" : "null", c.surfaceNull ? "null" : "set",
                     c.vertexCount);
            std::string line = text;
            for (void *id : c.ids) {
                int place = -1;
                for (size_t k = 0; k < ids.size(); ++k)
                    if (ids[k] == id) place = int(k);
                line += place < 0 ? " unknown" : " p" + std::to_string(place);
            }
            lines.push_back(line);
            break;
        }
        case MeshCall::Op::done:
            snprintf(text, sizeof text, "done %d %d", c.error, c.selection);
            lines.push_back(text);
            break;
        }
        if (c.late) lines.back() += " after done";
    }
    return lines;
}

// One edit that builds the world points as an open polyline: every point, then the segments.
std::vector<std::string> polylineEdit(const std::vector<standin::Vec3> &points) {
    std::vector<std::string> lines{"begin 0 0 0"};
    for (const standin::Vec3 &p : points) lines.push_back("point " + pointText(p));
    for (size_t k = 0; k + 1 < points.size(); ++k)
        lines.push_back("polygon type 0 template null surface null count 2: p" + std::to_string(k) +
                        " p" + std::to_string(k + 1));
    lines.push_back("done 0 0");
    return lines;
}

std::vector<standin::Vec3> frozenPoints(const standin::Host &host, const Stroke &stroke) {
    std::vector<standin::Vec3> points;
    for (Pixel pixel : stroke) {
        standin::Vec3 world;
        host.viewports.toWorld(0, pixel.x, pixel.y, kStrokeDepth, &world);
        points.push_back(world);
    }
    return points;
}

int doneCalls(const standin::Scene &scene) {
    int done = 0;
    for (const MeshCall &c : scene.meshCalls) done += c.op == MeshCall::Op::done;
    return done;
}

class Helper : public PaintingSession {};

TEST_F(Helper, EachRunIsOneEditOfAllPointsThenTheSegmentsBetweenNeighbours) {
    const std::vector<Stroke> strokes{
        {{200, 200}}, {{10, 10}, {30, 40}, {60, 50}, {90, 100}}, {{500, 400}, {520, 380}}};
    for (const Stroke &stroke : strokes) {
        std::vector<standin::WindowPoint> points;
        for (Pixel pixel : stroke) points.push_back({double(pixel.x), double(pixel.y)});
        ASSERT_EQ(p.stroke(points), 1);
    }
    p.freeze();
    for (size_t i = 0; i < strokes.size(); ++i)
        EXPECT_EQ(editLines(p.host().scene, int(i)),
                  polylineEdit(frozenPoints(p.host(), strokes[i])))
            << "stroke " << i;
    EXPECT_EQ(editLines(p.host().scene, int(strokes.size())), std::vector<std::string>{});
    EXPECT_EQ(editLines(p.host().scene, -1), std::vector<std::string>{});
    for (const standin::CommandCall &call : p.host().commands)
        EXPECT_EQ(call.result, 1) << call.line << ": the helper did not return 0";
}

// Nothing is staged when the module has just been loaded: the run is an empty edit.
TEST_F(Helper, WithNothingStagedTheEditBeginsAndEndsEmpty) {
    FreshLoad fresh;
    ASSERT_TRUE(fresh.ok()) << fresh.why();
    standin::Host host;
    host.attach(&fresh.module());
    host.scene.addNull("line");
    standin::Activation run = host.runCommandServer(dravel::kHelperName);
    EXPECT_TRUE(run.ok()) << run.status.text();
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(editLines(host.scene, 0), polylineEdit({}));
    EXPECT_TRUE(host.scene.objects[0].points.empty());
}

TEST_F(Helper, WithoutAnEditNothingIsAddedAndTheRunSucceeds) {
    p.stroke({{100, 100}, {120, 120}, {140, 140}});
    p.stroke({{300, 300}, {320, 330}});
    p.host().scene.failBeginEdit.arm(1);  // the first stroke's begin only
    p.freeze();
    EXPECT_EQ(editLines(p.host().scene, -1), std::vector<std::string>{"begin 0 0 0 refused"});
    EXPECT_EQ(doneCalls(p.host().scene), 1) << "done without an edit";
    const Stroke second{{300, 300}, {320, 330}};
    EXPECT_EQ(editLines(p.host().scene, 0), polylineEdit(frozenPoints(p.host(), second)));
    ASSERT_EQ(p.host().commands.size(), 3u);
    EXPECT_EQ(p.host().commands[1].result, 1) << "the helper did not return 0";
    expectMesh(p.host().scene.find(kObjectName), {second}, p.host());
}

// The helper takes no notice of the version: run directly, again and again, it builds the stroke
// that the last press staged.
TEST_F(Helper, AnyVersionGivesTheSameRun) {
    const Stroke stroke{{10, 10}, {30, 40}, {60, 50}, {90, 100}};
    p.stroke({{10, 10}, {30, 40}, {60, 50}, {90, 100}});
    p.freeze();
    const std::vector<std::string> pressed = editLines(p.host().scene, 0);
    EXPECT_EQ(pressed, polylineEdit(frozenPoints(p.host(), stroke)));

    const int32_t versions[] = {4, 0, 3, 5, -1, INT32_MAX};
    for (size_t i = 0; i < std::size(versions); ++i) {
        SCOPED_TRACE(versions[i]);
        standin::Activation run = p.host().runCommandServer(dravel::kHelperName, versions[i]);
        EXPECT_TRUE(run.ok()) << run.status.text();
        EXPECT_EQ(run.code, 0);
        EXPECT_EQ(editLines(p.host().scene, int(i) + 1), pressed);
    }
    EXPECT_EQ(p.host().scene.find(kObjectName)->points.size(),
              stroke.size() * (std::size(versions) + 1));
}

// Only a fault-injection build can be made to fail an allocation; the check is skipped for a
// shipped build.
TEST_F(Helper, WhenTheIdArrayCannotBeAllocatedTheEditEndsEmpty) {
    if (!allocationFaults(conformance::module()))
        GTEST_SKIP() << "the module under test cannot be made to fail allocations";
    const std::vector<Stroke> strokes{
        {{100, 100}, {120, 120}}, {{200, 200}, {220, 230}}, {{300, 50}}};
    for (const Stroke &stroke : strokes) {
        std::vector<standin::WindowPoint> points;
        for (Pixel pixel : stroke) points.push_back({double(pixel.x), double(pixel.y)});
        p.stroke(points);
    }
    {
        ArmedFault armed(conformance::module(), 2);  // the second stroke's ids
        p.freeze();
    }
    EXPECT_EQ(editLines(p.host().scene, 1), polylineEdit({}));
    for (const standin::CommandCall &call : p.host().commands)
        EXPECT_EQ(call.result, 1) << call.line << ": the helper did not return 0";
    expectMesh(p.host().scene.find(kObjectName), {strokes[0], strokes[2]}, p.host());
}

}  // namespace
}  // namespace conformance
