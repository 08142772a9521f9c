// The stand-in host's viewports: the camera math the module's window points and world points go
// through, and the pointer event it hands the tool.
#include <math.h>

#include <vector>

#include <gtest/gtest.h>

#include "standin/host.h"

namespace standin {
namespace {

constexpr double kClose = 1e-9;

struct WindowCase {
    const char *name;
    int viewport;
    double winX, winY, depth;
};

TEST(Viewports, UnprojectThenProjectGivesTheWindowPointBack) {
    const WindowCase cases[] = {
        {"front centre", 0, 320, 240, 0.5},       {"front corner", 0, 0, 0, 0.1},
        {"front far corner", 0, 640, 480, 1.0},   {"front fraction", 0, 10.9, 479.5, 0.3},
        {"perspective centre", 1, 320, 240, 0.5}, {"perspective corner", 1, 0, 480, 0.9},
        {"perspective near", 1, 17.25, 3.5, 0.0}, {"perspective far", 1, 600, 20, 1.0},
    };
    Host host;
    const lw::ViewportInfo *info = host.viewports.service();
    for (const WindowCase &c : cases) {
        SCOPED_TRACE(c.name);
        double world[3];
        ASSERT_EQ(info->unproject(c.viewport, c.winX, c.winY, c.depth, world), 1);
        double x, y, z;
        ASSERT_EQ(info->project(c.viewport, world, &x, &y, &z), 1);
        EXPECT_NEAR(x, c.winX, kClose);
        EXPECT_NEAR(y, c.winY, kClose);
        EXPECT_NEAR(z, c.depth, kClose);
        if (c.viewport == 0 && c.winX == floor(c.winX) && c.winY == floor(c.winY)) {
            // a power-of-two scale: the front view gives whole pixels back exactly
            EXPECT_EQ(x, c.winX);
            EXPECT_EQ(y, c.winY);
        }
    }
    EXPECT_EQ(host.viewports.calls.size(), 2 * std::size(cases));
}

TEST(Viewports, DepthRunsLinearlyFromNearToFarAlongTheView) {
    Host host;
    Vec3 window;
    // Front view: 1/16 unit per pixel, y up, eye at z 10, far plane at z -10.
    ASSERT_TRUE(host.viewports.toWindow(0, {3, -2, 8}, &window));
    EXPECT_EQ(window, (Vec3{320 + 48, 240 + 32, 0.1})) << "x right, y down, depth 0.1";
    ASSERT_TRUE(host.viewports.toWindow(0, {0, 0, -10}, &window));
    EXPECT_EQ(window[2], 1.0);

    // Perspective: a point on the view axis a quarter of the way from near to far, and one off
    // the axis in the same plane, share the depth.
    const Camera &camera = host.viewports.at(1).camera;
    double length = sqrt(camera.eye[0] * camera.eye[0] + camera.eye[1] * camera.eye[1] +
                         camera.eye[2] * camera.eye[2]);  // the camera looks at the origin
    double distance = camera.nearPlane + 0.25 * (camera.farPlane - camera.nearPlane);
    Vec3 onAxis;
    for (int i = 0; i < 3; ++i) onAxis[i] = camera.eye[i] - camera.eye[i] / length * distance;
    ASSERT_TRUE(host.viewports.toWindow(1, onAxis, &window));
    EXPECT_NEAR(window[0], 320, kClose);
    EXPECT_NEAR(window[1], 240, kClose);
    EXPECT_NEAR(window[2], 0.25, kClose);
    Vec3 offAxis;
    ASSERT_TRUE(host.viewports.toWorld(1, 5, 470, 0.25, &offAxis));
    ASSERT_TRUE(host.viewports.toWindow(1, offAxis, &window));
    EXPECT_NEAR(window[2], 0.25, kClose);
}

TEST(Viewports, NumberOutOfRangeWritesZerosAndReturnsZero) {
    Host host;
    const lw::ViewportInfo *info = host.viewports.service();
    ASSERT_EQ(info->viewportCount, 2);
    int32_t left = 7, top = 7, width = 7, height = 7;
    EXPECT_EQ(info->rect(1, &left, &top, &width, &height), 1);
    EXPECT_EQ((std::vector<int32_t>{left, top, width, height}),
              (std::vector<int32_t>{0, 0, 640, 480}));
    for (int viewport : {-1, 2, 1000}) {
        SCOPED_TRACE(viewport);
        left = top = width = height = 7;
        EXPECT_EQ(info->rect(viewport, &left, &top, &width, &height), 0);
        EXPECT_EQ((std::vector<int32_t>{left, top, width, height}),
                  (std::vector<int32_t>{0, 0, 0, 0}));
        double world[3] = {7, 7, 7}, x = 7, y = 7, z = 7;
        EXPECT_EQ(info->unproject(viewport, 1, 2, 0.5, world), 0);
        EXPECT_EQ((Vec3{world[0], world[1], world[2]}), (Vec3{0, 0, 0}));
        const double point[3] = {1, 2, 3};
        EXPECT_EQ(info->project(viewport, point, &x, &y, &z), 0);
        EXPECT_EQ((Vec3{x, y, z}), (Vec3{0, 0, 0}));
    }
}

TEST(Viewports, PointerEventCarriesTheWorldPointAndTheViewportAtByte240) {
    Host host;
    lw::ToolEvent event = host.viewports.event(1, 100.5, 200.5);
    int32_t viewport;
    memcpy(&viewport, reinterpret_cast<const unsigned char *>(&event) + 240, sizeof viewport);
    EXPECT_EQ(viewport, 1);
    for (unsigned char byte : event.host) ASSERT_EQ(byte, kEventFill);
    Vec3 window;
    host.viewports.toWindow(1, {event.position[0], event.position[1], event.position[2]}, &window);
    EXPECT_NEAR(window[0], 100.5, kClose);
    EXPECT_NEAR(window[1], 200.5, kClose);
}

}  // namespace
}  // namespace standin
