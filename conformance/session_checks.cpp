// Session: the module's whole job in one round, as an artist does it: tick "Paint", draw three
// strokes in a perspective view, look at the overlay, press "Freeze Frame", and find the strokes
// in the scene as polylines that lie under the pixels they were drawn on.
#include <vector>

#include <gtest/gtest.h>

#include "conformance/observed.h"
#include "conformance/painting.h"

namespace conformance {
namespace {

constexpr double kOnPixel = 1e-6;  // perspective round trips are exact only up to rounding

TEST(Session, ThreeStrokesInAPerspectiveViewBecomePolylinesOnTheirPixels) {
    Painter p({.paint = false, .configure = [](standin::Host &host) {
                   host.viewports.set({standin::perspectiveViewport(), standin::frontViewport()});
               }});
    ASSERT_TRUE(p.ok()) << p.status();
    ASSERT_EQ(p.host().viewports.at(0).camera.kind, standin::Camera::Kind::perspective);
    ASSERT_TRUE(p.session.setPaint(true));

    // Pixel centres, so that rounding cannot move a point to the pixel before; the 5-pixel step
    // of the first stroke is too short to be kept.
    EXPECT_EQ(p.stroke({{100.5, 100.5}, {105.5, 105.5}, {140.5, 130.5}, {200.5, 180.5}}), 1);
    EXPECT_EQ(p.stroke({{320.5, 240.5}}), 1);
    EXPECT_EQ(p.stroke({{600.5, 50.5}, {560.5, 90.5}, {520.5, 400.5}}), 1);
    const std::vector<Stroke> stored{
        {{100, 100}, {140, 130}, {200, 180}}, {{320, 240}}, {{600, 50}, {560, 90}, {520, 400}}};

    auto overlay = p.session.draw(0);
    EXPECT_EQ(statusLine(*overlay), "Mode: Vector Painting: on");
    EXPECT_EQ(strokesIn(*overlay), stored);

    p.freeze();
    const standin::SceneObject *object = p.host().scene.find(kObjectName);
    ASSERT_NE(object, nullptr);
    std::vector<Pixel> pixels;
    std::vector<std::vector<int>> segments;
    for (const Stroke &stroke : stored) {
        for (size_t k = 0; k < stroke.size(); ++k) {
            if (k > 0) segments.push_back({int(pixels.size()) - 1, int(pixels.size())});
            pixels.push_back(stroke[k]);
        }
    }
    ASSERT_EQ(object->points.size(), pixels.size());
    for (size_t i = 0; i < pixels.size(); ++i) {
        SCOPED_TRACE(i);
        standin::Vec3 window;
        ASSERT_TRUE(p.host().viewports.toWindow(0, object->points[i], &window));
        EXPECT_NEAR(window[0], pixels[i].x, kOnPixel);
        EXPECT_NEAR(window[1], pixels[i].y, kOnPixel);
        EXPECT_NEAR(window[2], kStrokeDepth, kOnPixel);
    }
    std::vector<std::vector<int>> polygons;
    for (const standin::Polygon &polygon : object->polygons) polygons.push_back(polygon.points);
    EXPECT_EQ(polygons, segments);
}

}  // namespace
}  // namespace conformance
