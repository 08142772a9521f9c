/*
 * Feeds a started session with pointer events and turns what the host recorded into strokes of
 * integer pixels that a check can compare. Pointer helpers build their events through at(), which
 * either asks the host's viewports or passes the coordinates on unchanged, as chosen at
 * construction. On the way back, shown() runs one draw and strokesIn() rebuilds the strokes from
 * its calls, while expectMesh() works out the points and segments that a frozen object must hold.
 * Output of the wrong shape is reported as a test failure from inside these helpers, not through
 * their return values.
 */
#include "conformance/painting.h"

#include <string.h>

#include <gtest/gtest.h>

namespace conformance {
namespace {

using Op = standin::DrawCall::Op;

// Returns 1 for viewport 0 and 0 for any other number; the outputs are written either way, as
// zeros for an unknown viewport.
int32_t identityRect(int32_t viewport, int32_t *left, int32_t *top, int32_t *width,
                     int32_t *height) {
    const bool known = viewport == 0;
    *left = *top = 0;
    *width = *height = known ? kIdentitySize : 0;
    return known;
}

int32_t identityProject(int32_t viewport, const double world[3], double *winX, double *winY,
                        double *winZ) {
    const bool known = viewport == 0;
    *winX = known ? world[0] : 0;
    *winY = known ? world[1] : 0;
    *winZ = known ? world[2] : 0;
    return known;
}

// Undoes identityProject: window (5, 7) at depth 0.5 gives world (5, 7, 0.5).
int32_t identityUnproject(int32_t viewport, double winX, double winY, double depth,
                          double world[3]) {
    const bool known = viewport == 0;
    world[0] = known ? winX : 0;
    world[1] = known ? winY : 0;
    world[2] = known ? depth : 0;
    return known;
}

// A drawn coordinate that should be a stored pixel; a fraction means the module drew something
// other than what it stored.
bool asPixel(const standin::Vec3 &p, Pixel *pixel) {
    // The cast drops the fraction and the comparison below finds the loss: 40.5 becomes 40, which
    // differs from 40.5. Depth is compared without tolerance too. The pixel is filled in even when
    // the answer is false.
    pixel->x = static_cast<int32_t>(p[0]);
    pixel->y = static_cast<int32_t>(p[1]);
    return pixel->x == p[0] && pixel->y == p[1] && p[2] == kStrokeDepth;
}

}  // namespace

lw::ViewportInfo *identityViewports() {
    // Static, so the returned pointer stays valid after the call and callers share one table.
    static lw::ViewportInfo info = {
        .viewportCount = 1,
        .rect = identityRect,
        .project = identityProject,
        .unproject = identityUnproject,
    };
    return &info;
}

Painter::Painter(PainterOptions options)
    : session(conformance::module()), identity_(options.identityViewports) {
    // Both host changes have to come before start(), which activates the servers. An empty
    // configure is skipped, as calling an empty std::function throws. If start() fails, "Paint" is
    // not touched and ok_ stays false.
    if (options.configure) options.configure(session.host);
    if (identity_) session.host.serve(lw::kViewportInfoName, identityViewports());
    ok_ = session.start() && (!options.paint || session.setPaint(true));
}

lw::ToolEvent Painter::at(double x, double y, int viewport) const {
    if (!identity_) return session.host.viewports.event(viewport, x, y);
    lw::ToolEvent event;
    // Gives the fields not set below a known pattern in place of indeterminate bytes.
    memset(&event, standin::kEventFill, sizeof event);
    event.position[0] = x;
    event.position[1] = y;
    event.position[2] = 0.0;
    event.viewport = viewport;
    return event;
}

int32_t Painter::down(double x, double y, int viewport) {
    return session.tool.down(at(x, y, viewport));
}

void Painter::move(double x, double y, int viewport) { session.tool.move(at(x, y, viewport)); }

// The release is sent at (0, 0) wherever the drag ended, so a release position taken for a stroke
// point would show up near the origin.
void Painter::up(int viewport) { session.tool.up(at(0, 0, viewport)); }

int32_t Painter::stroke(const std::vector<standin::WindowPoint> &points, int viewport) {
    // An empty list sends no events, since front() needs an element. Otherwise the moves and the
    // release follow even when the press returned 0, which lets a check see that they record
    // nothing.
    if (points.empty()) return 0;
    const int32_t started = down(points.front().x, points.front().y, viewport);
    for (size_t i = 1; i < points.size(); ++i) move(points[i].x, points[i].y, viewport);
    up(viewport);
    return started;
}

int32_t Painter::reset() { return session.tool.reset(at(0, 0)); }

std::vector<Stroke> Painter::shown(int viewport) {
    return strokesIn(*session.draw(viewport, standin::DrawMode::texturePointer));
}

void Painter::freeze() { EXPECT_TRUE(session.pressFreeze()) << "no \"Freeze Frame\" button"; }

int Painter::helperRuns() const {
    int runs = 0;
    for (const standin::CommandCall &call : session.host.commands) runs += call.line == kHelperLine;
    return runs;
}

std::vector<Stroke> strokesIn(const standin::DrawRecorder &drawn) {
    std::vector<Stroke> strokes;
    for (size_t i = 0; i < drawn.calls.size(); ++i) {
        const standin::DrawCall &call = drawn.calls[i];
        // Skipped without a failure, because the same draw also carries things that are not
        // strokes, such as the status line.
        if (call.system != lw::kSystemWindow || (call.op != Op::point && call.op != Op::line))
            continue;
        Pixel from, to;
        if (call.op == Op::point) {
            EXPECT_TRUE(asPixel(call.p[0], &from)) << "call " << i << ": stroke point off a pixel";
            strokes.push_back({from});
            continue;
        }
        const bool pixels = asPixel(call.p[0], &from) && asPixel(call.p[1], &to);
        EXPECT_TRUE(pixels) << "call " << i << ": stroke line off the pixels";
        if (strokes.empty()) {
            ADD_FAILURE() << "call " << i << ": a stroke line before any stroke point";
            continue;
        }
        // A line has to start at the last pixel of the current stroke, so just its far end is
        // added. Point (10, 10), line (10, 10) to (30, 30), point (70, 80) gives {(10, 10), (30,
        // 30)} and {(70, 80)}.
        EXPECT_EQ(from, strokes.back().back()) << "call " << i << ": line does not go on";
        strokes.back().push_back(to);
    }
    return strokes;
}

Stroke pixelsOf(const std::vector<standin::WindowPoint> &points) {
    Stroke pixels;
    for (const standin::WindowPoint &p : points)
        pixels.push_back({static_cast<int32_t>(p.x), static_cast<int32_t>(p.y)});
    return pixels;
}

void expectMesh(const standin::SceneObject *object, const std::vector<Stroke> &strokes,
                const standin::Host &host) {
    // A fatal assertion returns from this function alone; the calling check goes on after it.
    ASSERT_NE(object, nullptr) << "no object " << kObjectName;
    std::vector<standin::Vec3> points;
    std::vector<std::vector<int>> segments;
    for (const Stroke &stroke : strokes) {
        for (size_t k = 0; k < stroke.size(); ++k) {
            standin::Vec3 world;
            host.viewports.toWorld(0, stroke[k].x, stroke[k].y, kStrokeDepth, &world);
            // Runs before the push, so points.size() is the index this point is about to get.
            // Strokes of 2 and 3 points give {0, 1}, {2, 3}, {3, 4}, with no {1, 2} to join them.
            if (k > 0) segments.push_back({int(points.size()) - 1, int(points.size())});
            points.push_back(world);
        }
    }
    EXPECT_EQ(object->points, points);
    std::vector<std::vector<int>> polygons;
    for (const standin::Polygon &polygon : object->polygons) {
        polygons.push_back(polygon.points);
        EXPECT_EQ(polygon.type, 0u);
    }
    EXPECT_EQ(polygons, segments);
}

}  // namespace conformance
