/*
 * Converts between world points and window pixels with a depth, for a list of orthographic and
 * perspective views, and offers this to a module as a table of plain functions. toWindow and
 * toWorld are inverses built on the same frameOf and unitsPerPixel, so a change to one needs its
 * match in the other. The table's functions take no instance, so they find the Viewports of the
 * current Host, clear their outputs, then answer and log the call. The table's viewport count is a
 * separate copy, which set and add refresh after changing the list.
 */
#include "standin/viewports.h"

#include <math.h>
#include <string.h>

#include "standin/host.h"

namespace standin {
namespace {

constexpr double kPi = 3.14159265358979323846;

Vec3 minus(const Vec3 &a, const Vec3 &b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(const Vec3 &a, const Vec3 &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 cross(const Vec3 &a, const Vec3 &b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
// The vector must not have zero length, since its length is the divisor.
Vec3 unit(const Vec3 &a) {
    double length = sqrt(dot(a, a));
    return {a[0] / length, a[1] / length, a[2] / length};
}

// The camera's frame: right, up and forward unit vectors.
struct Frame {
    Vec3 right;
    Vec3 up;
    Vec3 forward;
};

// The camera's up is only a hint: the true up is rebuilt from right and forward, so all three are
// perpendicular. The eye must differ from the target, and up must not be parallel to the view. For
// the front view, forward is (0, 0, -1), right (1, 0, 0) and up (0, 1, 0).
Frame frameOf(const Camera &camera) {
    Vec3 forward = unit(minus(camera.target, camera.eye));
    Vec3 right = unit(cross(forward, camera.up));
    return {right, cross(right, forward), forward};
}

Viewports *currentViewports() {
    Host *host = Host::current();
    return host ? &host->viewports : nullptr;
}

// World units per pixel at a distance along the view direction.
double unitsPerPixel(const Viewport &v, double distance) {
    if (v.camera.kind == Camera::Kind::orthographic) return v.camera.viewHeight / v.height;
    // fovY is the full vertical angle in degrees, so dividing by 360 gives half of it in radians.
    // At 60 degrees and distance 10 the view is about 11.55 units high, or 0.024 units per pixel
    // over 480 rows.
    return 2.0 * distance * tan(v.camera.fovY * kPi / 360.0) / v.height;
}

}  // namespace

// The near plane lies at the eye and the far plane as far behind the target as the eye is before
// it, so the target gets depth 0.5.
Camera Camera::front(double viewHeight, double distance) {
    return {Kind::orthographic, {0, 0, distance}, {0, 0, 0}, {0, 1, 0}, viewHeight, 0.0, 0.0,
            2.0 * distance};
}

Camera Camera::perspective(Vec3 eye, Vec3 target, Vec3 up, double fovY, double nearPlane,
                           double farPlane) {
    return {Kind::perspective, eye, target, up, 0.0, fovY, nearPlane, farPlane};
}

// 30 units over 480 pixels is 1/16 unit per pixel, a power of two, so whole pixels survive the
// round trip exactly.
Viewport frontViewport() { return {640, 480, Camera::front(30.0, 10.0)}; }

Viewport perspectiveViewport() {
    return {640, 480, Camera::perspective({6, 4, 8}, {0, 0, 0}, {0, 1, 0}, 60.0, 0.5, 50.0)};
}

Viewports::Viewports()
    : service_{.viewportCount = 0,
               .rect = &rectEntry,
               .project = &projectEntry,
               .unproject = &unprojectEntry} {
    set({frontViewport(), perspectiveViewport()});
}

void Viewports::set(std::vector<Viewport> viewports) {
    views_ = std::move(viewports);
    service_.viewportCount = count();
}

// Returns the new viewport's number, its index in the list: 2 for the first one added to the
// default pair.
int Viewports::add(const Viewport &viewport) {
    views_.push_back(viewport);
    service_.viewportCount = count();
    return count() - 1;
}

bool Viewports::toWindow(int viewport, const Vec3 &world, Vec3 *window) const {
    *window = {0, 0, 0};
    if (viewport < 0 || viewport >= count()) return false;
    const Viewport &v = views_[viewport];
    Frame frame = frameOf(v.camera);
    Vec3 d = minus(world, v.camera.eye);
    // This is the distance along the view direction, not the straight line to the eye, so all
    // points in a plane facing the camera share one depth. Points outside the near and far planes
    // are not clipped; their depth falls outside 0 to 1.
    double distance = dot(d, frame.forward);
    double scale = unitsPerPixel(v, distance);
    *window = {v.width / 2.0 + dot(d, frame.right) / scale,
               v.height / 2.0 - dot(d, frame.up) / scale,
               (distance - v.camera.nearPlane) / (v.camera.farPlane - v.camera.nearPlane)};
    return true;
}

bool Viewports::toWorld(int viewport, double winX, double winY, double depth, Vec3 *world) const {
    *world = {0, 0, 0};
    if (viewport < 0 || viewport >= count()) return false;
    const Viewport &v = views_[viewport];
    Frame frame = frameOf(v.camera);
    // Depth must become a distance first, because the perspective scale depends on it. With planes
    // at 0.5 and 50, depth 0.25 gives 0.5 + 0.25 * 49.5 = 12.875.
    double distance = v.camera.nearPlane + depth * (v.camera.farPlane - v.camera.nearPlane);
    double scale = unitsPerPixel(v, distance);
    double across = (winX - v.width / 2.0) * scale;
    double upward = (v.height / 2.0 - winY) * scale;
    for (int i = 0; i < 3; ++i)
        (*world)[i] = v.camera.eye[i] + frame.right[i] * across + frame.up[i] * upward +
                      frame.forward[i] * distance;
    return true;
}

lw::ToolEvent Viewports::event(int viewport, double winX, double winY, double depth) const {
    lw::ToolEvent event;
    // The fill must come before the fields are set. Bytes not written afterwards keep the fill
    // value, so a reader can tell them from real data.
    memset(&event, kEventFill, sizeof event);
    Vec3 world;
    toWorld(viewport, winX, winY, depth, &world);
    for (int i = 0; i < 3; ++i) event.position[i] = world[i];
    event.viewport = viewport;
    return event;
}

void Viewports::record(ViewportCall::Op op, int32_t viewport, Vec3 in, Vec3 out, int32_t result) {
    if (recording) calls.push_back({op, viewport, in, out, result});
}

// host: the module asks for a viewport's size on every redraw
int32_t Viewports::rectEntry(int32_t viewport, int32_t *left, int32_t *top, int32_t *width,
                             int32_t *height) {
    Viewports *self = currentViewports();
    *left = *top = *width = *height = 0;
    if (!self) return 0;
    // An inert instance reports success with zero sizes and logs nothing, whatever the viewport
    // number.
    if (self->inert) return 1;
    int32_t result = viewport >= 0 && viewport < self->count();
    if (result) {
        *width = self->views_[viewport].width;
        *height = self->views_[viewport].height;
    }
    self->record(ViewportCall::Op::rect, viewport, {}, {double(*width), double(*height), 0},
                 result);
    return result;
}

int32_t Viewports::projectEntry(int32_t viewport, const double world[3], double *winX, double *winY,
                                double *winZ) {
    Viewports *self = currentViewports();
    *winX = *winY = *winZ = 0;
    if (!self) return 0;
    if (self->inert) return 1;
    Vec3 in = {world[0], world[1], world[2]};
    Vec3 out;
    // toWindow clears its output before checking the number, so a bad viewport yields zeros here,
    // and the failed call is still logged.
    int32_t result = self->toWindow(viewport, in, &out);
    *winX = out[0];
    *winY = out[1];
    *winZ = out[2];
    self->record(ViewportCall::Op::project, viewport, in, out, result);
    return result;
}

int32_t Viewports::unprojectEntry(int32_t viewport, double winX, double winY, double depth,
                                  double world[3]) {
    Viewports *self = currentViewports();
    world[0] = world[1] = world[2] = 0;
    if (!self) return 0;
    if (self->inert) return 1;
    Vec3 out;
    int32_t result = self->toWorld(viewport, winX, winY, depth, &out);
    for (int i = 0; i < 3; ++i) world[i] = out[i];
    // The log keeps the window point and depth as one triple, the reverse of a project entry.
    self->record(ViewportCall::Op::unproject, viewport, {winX, winY, depth}, out, result);
    return result;
}

}  // namespace standin
