// The pixels of one viewport's picture and the painting of the draw slot's calls into them, for
// render() and for the PictureReader (render.h). Inside the renderer only.
#pragma once

#include <limits.h>
#include <stdint.h>

#include <array>
#include <memory>
#include <vector>

#include "tools/dravel-host/picture/ink.h"
#include "tools/dravel-host/picture/render.h"

namespace host_tool {

// A texture call's texels, shared or its own copy.
inline const std::vector<unsigned char> &texelsOf(const standin::DrawCall &call) {
    return call.texelShare ? *call.texelShare : call.texelCopy;
}

struct Colour {
    float r, g, b, a;
};

// How a line is painted: a dot() a stamp, the definition (render()); or, in an opaque colour,
// gathered in an InkMask and the picture painted once, the same pixels faster (the PictureReader,
// held to render() by the tests). The fast way also projects the scene's points once each.
enum class LineStamps { plain, fast };

// A camera's projection to window pixels, made once: the very doubles Viewports::toWindow gives,
// by the same operations in the same order (held to it by the tests), without working out the
// camera's frame and its field of view again for every point.
class Projection {
public:
    explicit Projection(const standin::Viewport &viewport);
    standin::Vec3 toWindow(const standin::Vec3 &world) const;
    // The same for two points at once, a lane each.
    void toWindow(const standin::Vec3 &p, const standin::Vec3 &q, standin::Vec3 out[2]) const;

private:
    standin::Viewport viewport_;
    standin::Vec3 right_{}, up_{}, forward_{};
    double tangent_ = 0;  // of half the field of view
};

// A scene point in window pixels; x is NaN when it does not show (behind the eye, not finite).
struct PlacedPoint {
    double x, y;
};

class Raster {
public:
    // The picture every redraw starts from: the viewport's size (at least one pixel), the
    // background, the ground grid and the scene's polygons; the pen as the host hands it to the
    // draw slot. Everything counts as touched.
    // sceneKey, when not 0, names the scene's content (render.cpp's key): the scene's edges are
    // then kept for the next start with the same key.
    void start(const standin::Viewport &viewport, const std::vector<standin::SceneObject> &scene,
               uint64_t sceneKey = 0);
    // start() again, for the viewport and the scene of the last start(), from the picture that
    // start() painted (under, a copy of image taken then): the grid and the scene are not painted
    // again.
    void startFrom(const Image &under);

    // Paints what the ink holds into image: before image is read, or painted otherwise.
    void settle();
    // The ink since the last settle(), its paint, and how many settle()s found some: a run of
    // calls between two equal counts painted nothing but ink. A window point or line now would
    // be inked (an opaque colour, the fast way).
    const InkMask &ink() const { return ink_; }
    const uint8_t *inkPaint() const { return inkPaint_; }
    unsigned settles() const { return settles_; }
    bool inks() const { return colour_.a >= 1 && stamps == LineStamps::fast; }
    const uint8_t *paint() const { return paint_; }
    // Ink gathered before, in the current colour, as if its calls were painted now; the ink
    // must be empty.
    void adoptInk(const InkMask &ink);
    // Back to pixels and ink taken earlier from this raster (image.rgba, ink(), inkPaint()),
    // the pen as it is.
    void restore(const std::vector<uint8_t> &rgba, const InkMask &ink, const uint8_t paint[4]);

    void play(const standin::DrawCall &call);
    // The two calls a canvas makes a million of, without a DrawCall.
    void point(const double p[3], int32_t system);
    void line(const double a[3], const double b[3], int32_t system);

    // The box of the pixels painted since the last take (empty when none), and none from now on.
    Rect takeTouched();

    Image image;
    LineStamps stamps = LineStamps::fast;

private:
    // A call's position in window pixels; false when it has none (non-finite, behind the eye).
    bool toWindow(const standin::Vec3 &p, int32_t system, double *x, double *y) const;
    void touch(int x0, int y0, int x1, int y1);
    void blend(int x, int y, Colour c);
    void dot(double x, double y, double radius, Colour c);
    void segment(double x0, double y0, double x1, double y1);
    void segmentOpaque(double x0, double y0, double x1, double y1);
    void setColour(Colour c);
    void stampOpaque(double ax, double ay, double bx, double by, int steps, double radius);
    void text(double x, double y, const std::string &text);
    void quad(const standin::DrawCall &call);
    void scene(const std::vector<standin::SceneObject> &objects);
    // The host's pen, no texture, and everything touched: the rest of a start.
    void startPen();

    // The ground grid, the world axes and the origin (grid.cpp).
    void grid();
    // A line one pixel wide in an opaque colour, for the grid; from a world segment, clipped
    // where it passes behind a perspective camera's near plane.
    void hairline(double x0, double y0, double x1, double y1, const uint8_t paint[4]);
    void worldHairline(standin::Vec3 a, standin::Vec3 b, const uint8_t paint[4]);

    // The scene's polygons the fast way: each point projected once, the edges as pairs of
    // indices, kept for the same scene.
    void sceneFast(const std::vector<standin::SceneObject> &objects, uint64_t key);
    // The ink of an opaque colour, painted as paint; settles what is held in another colour.
    InkMask &inkIn(const uint8_t paint[4]);

    standin::Viewport viewport_{};
    standin::Viewports views_;  // the viewport alone, for its projection
    Colour colour_{};
    uint8_t paint_[4] = {};  // colour_'s bytes when it is opaque
    int textureSize_ = 0;
    std::shared_ptr<const std::vector<unsigned char>> texels_;
    bool textureShows_ = false;  // some texel has alpha above 0
    std::array<std::array<double, 2>, 4> uv_{};
    InkMask ink_;
    std::vector<PlacedPoint> placed_;  // the scene's points; kept from one start() to the next
    std::vector<uint32_t> edges_;      // the scene's edges, two points each, object after object
    std::vector<size_t> objectEdges_;  // where each object's edges end in edges_
    uint64_t edgesKey_ = 0;            // the scene they were made from, or 0
    uint8_t inkPaint_[4] = {};
    unsigned settles_ = 0;
    int touchedLeft_ = INT_MAX, touchedTop_ = INT_MAX, touchedRight_ = INT_MIN,
        touchedBottom_ = INT_MIN;  // inclusive
};

// Coordinates to ints, for values that may lie anywhere (raster.cpp).
int toPixel(double v);
int floorToInt(double v);
// The part of a segment within the picture and a margin around it (Liang-Barsky); false when
// none of it is.
bool clipToPicture(int width, int height, double *x0, double *y0, double *x1, double *y1);

}  // namespace host_tool
