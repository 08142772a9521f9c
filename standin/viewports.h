// The stand-in host's viewports and the "LW Viewport Info 5" service over them, with pointer
// events built from window points. Part of standin::Host; tests, dravel-host (which renders what a
// viewport shows) and the benchmarks use it through host.viewports.
//
// Window points are pixels from the viewport's top-left corner, y down, the centre at (width / 2,
// height / 2); pixels are square. Depth runs linearly from the camera's near plane (0) to its far
// plane (1), measured along the view direction, for both camera kinds; a point behind the eye of
// a perspective camera gets a negative depth. A viewport of width or height 0 gives non-finite
// projections.
#pragma once

#include <stdint.h>

#include <vector>

#include "host/interface.h"
#include "standin/points.h"

namespace standin {

struct Camera {
    enum class Kind { orthographic, perspective };

    Kind kind;
    Vec3 eye;
    Vec3 target;
    Vec3 up;
    double viewHeight;  // orthographic: world units across the viewport's height
    double fovY;        // perspective: vertical field of view, degrees
    double nearPlane;
    double farPlane;

    // Looks along -z from (0, 0, distance), y up; depth 0 at the eye, 1 at 2 * distance.
    static Camera front(double viewHeight, double distance);
    static Camera perspective(Vec3 eye, Vec3 target, Vec3 up, double fovY, double nearPlane,
                              double farPlane);
};

struct Viewport {
    int32_t width;
    int32_t height;
    Camera camera;
};

// Viewport 0 of a new host: 640 by 480, front view, 1/16 world unit per pixel (a power of two, so
// whole pixels round-trip exactly), eye at z 10: depth 0.5 is z 0 and depth 0.1 is z 8; the
// window centre (320, 240) is x 0, y 0.
Viewport frontViewport();
// Viewport 1 of a new host: 640 by 480, eye (6, 4, 8) looking at the origin, y up, 60 degrees,
// near 0.5, far 50. Round trips are exact only up to rounding: a whole pixel may come back a hair
// below itself, so pass pixel centres (x + 0.5) where the module truncates.
Viewport perspectiveViewport();

// One call of the service by the module, with what it was given and what it got back.
struct ViewportCall {
    enum class Op { rect, project, unproject };
    Op op;
    int32_t viewport;
    Vec3 in;   // project: the world point; unproject: window x, window y, depth; rect: unused
    Vec3 out;  // project: window x, y, depth; unproject: the world point; rect: width, height, 0
    int32_t result;
};

// The host's own bytes of a pointer event, so a module that reads them is seen reading garbage.
constexpr unsigned char kEventFill = 0xA5;
constexpr double kEventDepth = 0.5;

class Viewports {
public:
    Viewports();  // frontViewport(), perspectiveViewport()
    Viewports(const Viewports &) = delete;
    Viewports &operator=(const Viewports &) = delete;

    void set(std::vector<Viewport> viewports);
    int add(const Viewport &viewport);  // returns its number
    int count() const { return static_cast<int>(views_.size()); }
    const Viewport &at(int viewport) const { return views_.at(viewport); }

    // The camera math, unrecorded, for building expectations. False (and zeros) for a viewport
    // number out of range.
    bool toWindow(int viewport, const Vec3 &world, Vec3 *window) const;
    bool toWorld(int viewport, double winX, double winY, double depth, Vec3 *world) const;

    // A pointer event at a window point: the world point under it at the given depth, the viewport
    // number at byte 240 and the host's bytes filled with kEventFill.
    lw::ToolEvent event(int viewport, double winX, double winY, double depth = kEventDepth) const;
    lw::ToolEvent event(int viewport, WindowPoint at) const { return event(viewport, at.x, at.y); }

    // The record that the lookup of "LW Viewport Info 5" returns.
    const lw::ViewportInfo *service() const { return &service_; }

    std::vector<ViewportCall> calls;
    bool recording = true;  // off: calls are served but not kept (benchmarks)
    bool inert = false;     // on: every operation writes zeros and returns 1, no math (benchmarks)

private:
    static int32_t rectEntry(int32_t viewport, int32_t *left, int32_t *top, int32_t *width,
                             int32_t *height);
    static int32_t projectEntry(int32_t viewport, const double world[3], double *winX, double *winY,
                                double *winZ);
    static int32_t unprojectEntry(int32_t viewport, double winX, double winY, double depth,
                                  double world[3]);
    void record(ViewportCall::Op op, int32_t viewport, Vec3 in, Vec3 out, int32_t result);

    std::vector<Viewport> views_;
    lw::ViewportInfo service_;
};

}  // namespace standin
