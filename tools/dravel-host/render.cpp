/*
 * Paints draw calls into an RGBA picture in memory and encodes it as PNG. There are two ways in,
 * both ending at Raster::play(): render() replays a recorded list, while Painter gives the draw
 * slot a table of callbacks that wrap each call in a DrawCall and play it at once. The scene is
 * painted before the first call in either case. The raster keeps the current colour, texture and
 * UVs, so the order of calls matters: a state call affects what is drawn after it. Positions pass
 * through toWindow(), and later pixels are mixed over earlier ones.
 */
#include "tools/dravel-host/render.h"

#include <limits.h>
#include <math.h>
#include <string.h>

#include <algorithm>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include "stb_easy_font.h"
#include "stb_image_write.h"

namespace host_tool {
namespace {

using standin::DrawCall;
using standin::Vec3;

constexpr int kTextScale = 2;  // the built-in font is 7 pixels high at scale 1
// line() halves this, so a stamp reaches half a pixel to each side of the line and covers two
// pixels each way.
constexpr double kLineRadius = 1.0;
constexpr int kPointRadius = 2;  // a stroke point is a 5 by 5 dot
// Lines are cut this far outside the picture. It is more than a stamp's radius, so a cut end does
// not show at the border.
constexpr double kClipMargin = 4.0;

struct Colour {
    float r, g, b, a;
};

// Every coordinate becomes an int through this: far enough out to lie off any picture, near
// enough that sums of a few of them stay inside an int, and NaN lands off the picture too.
constexpr double kFarOff = 1 << 30;

// The first test is negated because every comparison with NaN is false. The cast drops the
// fraction towards zero, so callers that need floor or ceil apply it first.
int toPixel(double v) {
    if (!(v > -kFarOff)) return -static_cast<int>(kFarOff);
    if (v > kFarOff) return static_cast<int>(kFarOff);
    return static_cast<int>(v);
}

// floor() for a value near the picture, without the library call it is on plain SSE2.
int floorToInt(double v) {
    // The cast rounds -0.5 up to 0, which is above -0.5, so the result is -1. The value must fit
    // an int; callers test it against the picture first.
    const int truncated = static_cast<int>(v);
    return truncated > v ? truncated - 1 : truncated;
}

// Clamps to 0..1 and rounds to the nearest step: 0.5 gives 128. NaN gives 0 through the negated
// test.
uint8_t channel(float v) {
    if (!(v > 0)) return 0;
    return v >= 1 ? 255 : static_cast<uint8_t>(v * 255.0f + 0.5f);
}

// A picture being painted from draw calls: the PNG image of one viewport, not the module's canvas.
class Raster {
public:
    // An empty viewport still gives a picture of one pixel, so there is a valid pixel buffer to
    // paint and encode. The viewport is the only one in views_, which is why toWindow() asks for
    // number 0.
    Raster(const standin::Viewport &viewport) : viewport_(viewport), views_() {
        image.width = std::max(1, viewport.width);
        image.height = std::max(1, viewport.height);
        image.rgba.resize(size_t(image.width) * image.height * 4);
        for (size_t p = 0; p < image.rgba.size(); p += 4) memcpy(&image.rgba[p], kBackground, 4);
        views_.set({viewport});
    }

    void play(const DrawCall &call);
    void scene(const std::vector<standin::SceneObject> &objects);
    Image image;

private:
    // A call's position in window pixels; false when it has none (non-finite, behind the eye).
    bool toWindow(const Vec3 &p, int32_t system, double *x, double *y) const;
    void blend(int x, int y, Colour c);
    void dot(double x, double y, double radius, Colour c);
    void line(double x0, double y0, double x1, double y1);
    void text(double x, double y, const std::string &text);
    void quad(const DrawCall &call);

    // A reference, so the viewport must outlive the raster. Painter passes its own copy, a member
    // declared before its raster and so constructed earlier and destroyed later.
    const standin::Viewport &viewport_;
    standin::Viewports views_;
    Colour colour_{kHostColour[0], kHostColour[1], kHostColour[2], kHostColour[3]};
    int textureSize_ = 0;
    std::vector<unsigned char> texels_;
    bool textureShows_ = false;  // some texel has alpha above 0
    // One pair for each corner, in the order of a quad's points.
    std::array<std::array<double, 2>, 4> uv_{};
};

// Window positions are taken as they are and their third coordinate is ignored; any other system
// goes through the camera.
bool Raster::toWindow(const Vec3 &p, int32_t system, double *x, double *y) const {
    if (system == lw::kSystemWindow) {
        *x = p[0];
        *y = p[1];
    } else {
        Vec3 window;
        views_.toWindow(0, p, &window);
        const standin::Camera &camera = viewport_.camera;
        // Reads window[2] as a fraction of the way from the near to the far plane. With near 1 and
        // far 101, 0.5 is a distance of 51 and -0.01 is 0, at the eye, where a perspective
        // projection has no usable position. A point between the eye and the near plane is still
        // drawn.
        const double distance = camera.nearPlane + window[2] * (camera.farPlane - camera.nearPlane);
        if (camera.kind == standin::Camera::Kind::perspective && !(distance > 0))
            return false;  // behind the eye
        *x = window[0];
        *y = window[1];
    }
    return isfinite(*x) && isfinite(*y);
}

// Coordinates off the picture are dropped here, so callers need not clip. An alpha of 0, below 0
// or NaN leaves the pixel as it was.
void Raster::blend(int x, int y, Colour c) {
    if (x < 0 || y < 0 || x >= image.width || y >= image.height || !(c.a > 0)) return;
    uint8_t *pixel = &image.rgba[(size_t(y) * image.width + x) * 4];
    const float source[3] = {c.r, c.g, c.b};
    if (c.a >= 1) {  // what the blend below gives for an opaque colour, the common case
        for (int k = 0; k < 3; ++k) pixel[k] = channel(source[k]);
        pixel[3] = 255;
        return;
    }
    float a = c.a;
    // White at alpha 0.25 over a channel of 58 gives 0.25 + 0.227 * 0.75 = 0.42, stored as 107.
    // The picture itself stays opaque.
    for (int k = 0; k < 3; ++k) pixel[k] = channel(source[k] * a + pixel[k] / 255.0f * (1 - a));
    pixel[3] = 255;
}

// Fills a square, not a disc: every pixel from floor(x - radius) to floor(x + radius), both
// included. Radius 2 at x = 10 covers 8 to 12, five pixels.
void Raster::dot(double x, double y, double radius, Colour c) {
    // Wholly off the picture (and any int conversion below stays defined).
    if (!(x + radius >= 0 && y + radius >= 0 && x - radius < image.width &&
          y - radius < image.height))
        return;
    const int x0 = floorToInt(x - radius), x1 = floorToInt(x + radius);
    const int y0 = floorToInt(y - radius), y1 = floorToInt(y + radius);
    if (c.a >= 1) {  // as blend() paints an opaque colour, without its arithmetic per pixel
        const uint8_t paint[4] = {channel(c.r), channel(c.g), channel(c.b), 255};
        // Clamped to the picture because the copy goes past the bounds test in blend().
        for (int py = std::max(y0, 0); py <= std::min(y1, image.height - 1); ++py)
            for (int px = std::max(x0, 0); px <= std::min(x1, image.width - 1); ++px)
                memcpy(&image.rgba[(size_t(py) * image.width + px) * 4], paint, 4);
        return;
    }
    for (int py = y0; py <= y1; ++py)
        for (int px = x0; px <= x1; ++px) blend(px, py, c);
}

// Clipped to the picture (Liang-Barsky), then stamped every half pixel.
void Raster::line(double x0, double y0, double x1, double y1) {
    const double lo[2] = {-kClipMargin, -kClipMargin};
    const double hi[2] = {image.width + kClipMargin, image.height + kClipMargin};
    // The part of the segment still inside, as fractions of the way from start to end. Each edge
    // can only narrow it.
    double t0 = 0, t1 = 1;
    const double start[2] = {x0, y0}, delta[2] = {x1 - x0, y1 - y0};
    for (int axis = 0; axis < 2; ++axis) {
        for (double edge : {lo[axis], hi[axis]}) {
            const bool low = edge == lo[axis];
            // p is the movement towards the outside of this edge and q the room left before it at
            // the start. In a picture 100 wide the right edge is 104; a line from x = 0 to 208 has
            // p = 208 and q = 104, so t1 becomes 0.5.
            double p = low ? -delta[axis] : delta[axis];
            double q = low ? start[axis] - edge : edge - start[axis];
            // Parallel to this edge: the line is either outside it all along or not limited by it.
            // This also avoids a division by zero.
            if (p == 0) {
                if (q < 0) return;
                continue;
            }
            double t = q / p;
            // A negative p means the line comes in across this edge, which moves the start;
            // otherwise it goes out, which moves the end.
            if (p < 0)
                t0 = std::max(t0, t);
            else
                t1 = std::min(t1, t);
            if (t0 > t1) return;
        }
    }
    const double ax = x0 + t0 * delta[0], ay = y0 + t0 * delta[1];
    const double bx = x0 + t1 * delta[0], by = y0 + t1 * delta[1];
    const double length = std::max(fabs(bx - ax), fabs(by - ay));
    const int steps = std::max(1, toPixel(ceil(length * 2)));
    const double radius = kLineRadius * 0.5;
    if (colour_.a >= 1) {
        // Opaque: painting a square again changes nothing, and half the stamps, half a pixel
        // apart, cover the square of the one before. The same pixels as dot() at each stamp.
        const uint8_t paint[4] = {channel(colour_.r), channel(colour_.g), channel(colour_.b), 255};
        // Matches no real square, whose lower edges are clamped to 0 or more, so the first visible
        // stamp is painted.
        int last[4] = {INT_MIN, INT_MIN, INT_MIN, INT_MIN};
        for (int s = 0; s <= steps; ++s) {
            const double t = double(s) / steps;
            const double x = ax + t * (bx - ax), y = ay + t * (by - ay);
            // The same test as in dot(). It drops stamps that lie in the clip margin and keeps the
            // int conversions in range.
            if (!(x + radius >= 0 && y + radius >= 0 && x - radius < image.width &&
                  y - radius < image.height))
                continue;
            const int square[4] = {std::max(floorToInt(x - radius), 0),
                                   std::min(floorToInt(x + radius), image.width - 1),
                                   std::max(floorToInt(y - radius), 0),
                                   std::min(floorToInt(y + radius), image.height - 1)};
            if (memcmp(square, last, sizeof square) == 0) continue;
            memcpy(last, square, sizeof square);
            for (int py = square[2]; py <= square[3]; ++py)
                for (int px = square[0]; px <= square[1]; ++px)
                    memcpy(&image.rgba[(size_t(py) * image.width + px) * 4], paint, 4);
        }
        return;
    }
    // Below full alpha, overlapping stamps add up, so skipping repeated squares as the opaque path
    // does would change the pixels.
    for (int s = 0; s <= steps; ++s) {
        double t = double(s) / steps;
        dot(ax + t * (bx - ax), ay + t * (by - ay), radius, colour_);
    }
}

void Raster::text(double x, double y, const std::string &text) {
    // Static, so it is shared by all rasters: two of them must not draw text at the same time.
    static char buffer[64 * 1024];  // room for about 1000 characters' quads
    // stb takes a non-const pointer, hence the copy.
    std::string copy = text;
    // Laid out at the origin and at scale 1; the scale and the position are applied per quad
    // below.
    const int quads = stb_easy_font_print(0, 0, copy.data(), nullptr, buffer, sizeof buffer);
    for (int q = 0; q < quads; ++q) {
        const float *v =
            reinterpret_cast<const float *>(buffer + q * 64);  // 4 vertices of 16 bytes
        // The font's quads are upright rectangles, so their smallest and largest corners describe
        // them fully. A vertex is four floats, of which the first two are x and y.
        float minX = v[0], maxX = v[0], minY = v[1], maxY = v[1];
        for (int k = 1; k < 4; ++k) {
            minX = std::min(minX, v[k * 4]);
            maxX = std::max(maxX, v[k * 4]);
            minY = std::min(minY, v[k * 4 + 1]);
            maxY = std::max(maxY, v[k * 4 + 1]);
        }
        // The upper ends are excluded so that neighbouring quads do not overlap: 1 to 2 in font
        // units fills pixels 2 and 3. The text's origin is floored to a whole pixel, which keeps
        // the glyphs even.
        for (int py = toPixel(minY * kTextScale); py < toPixel(maxY * kTextScale); ++py)
            for (int px = toPixel(minX * kTextScale); px < toPixel(maxX * kTextScale); ++px)
                blend(toPixel(floor(x)) + px, toPixel(floor(y)) + py, colour_);
    }
}

// Two triangles, (a, b, c) and (a, c, d), each texel picked at the pixel's centre.
void Raster::quad(const DrawCall &call) {
    double x[4], y[4];
    // One corner without a window position drops the whole quad; it is not cut at the eye.
    for (int k = 0; k < 4; ++k)
        if (!toWindow(call.p[k], call.system, &x[k], &y[k])) return;
    // Without a complete square of texels the quad is filled with the current colour. The size
    // test also keeps the texel index below within the buffer.
    const bool textured =
        textureSize_ > 0 && texels_.size() == size_t(textureSize_) * textureSize_ * 4;
    // Every texel clear: each pixel would blend with alpha 0, which changes nothing.
    if (textured && !textureShows_) return;
    static const int kTriangles[2][3] = {{0, 1, 2}, {0, 2, 3}};
    for (const auto &tri : kTriangles) {
        const double ax = x[tri[0]], ay = y[tri[0]], bx = x[tri[1]], by = y[tri[1]], cx = x[tri[2]],
                     cy = y[tri[2]];
        // Twice the signed area. Dividing by it makes the weights positive inside for either
        // winding, so both faces of a quad show. A triangle of no area is skipped before the
        // division.
        const double area = (bx - ax) * (cy - ay) - (cx - ax) * (by - ay);
        if (area == 0) continue;
        // Only the part of the bounding box within the picture is walked, however large the quad
        // is.
        const int x0 = std::max(0, toPixel(floor(std::min({ax, bx, cx}))));
        const int x1 = std::min(image.width - 1, toPixel(ceil(std::max({ax, bx, cx}))));
        const int y0 = std::max(0, toPixel(floor(std::min({ay, by, cy}))));
        const int y1 = std::min(image.height - 1, toPixel(ceil(std::max({ay, by, cy}))));
        for (int py = y0; py <= y1; ++py) {
            for (int px = x0; px <= x1; ++px) {
                const double sx = px + 0.5, sy = py + 0.5;
                // Each weight is the area opposite a corner as a share of the whole. For (0,0),
                // (4,0), (0,4) and the centre (0.5, 0.5), area is 16, wa is 12 / 16 = 0.75, and wb
                // and wc are 0.125. A negative weight means the centre is outside.
                const double wa = ((bx - sx) * (cy - sy) - (cx - sx) * (by - sy)) / area;
                const double wb = ((cx - sx) * (ay - sy) - (ax - sx) * (cy - sy)) / area;
                const double wc = 1 - wa - wb;
                if (wa < 0 || wb < 0 || wc < 0) continue;
                Colour c = colour_;
                if (textured) {
                    const double u =
                        wa * uv_[tri[0]][0] + wb * uv_[tri[1]][0] + wc * uv_[tri[2]][0];
                    const double v =
                        wa * uv_[tri[0]][1] + wb * uv_[tri[1]][1] + wc * uv_[tri[2]][1];
                    // The nearest texel, without filtering. The clamp handles the far border: with
                    // 256 texels, u = 1 gives 256, which becomes 255.
                    const int tx =
                        std::clamp(toPixel(u * textureSize_), 0, textureSize_ - 1);
                    const int ty =
                        std::clamp(toPixel(v * textureSize_), 0, textureSize_ - 1);
                    const unsigned char *t = &texels_[(size_t(ty) * textureSize_ + tx) * 4];
                    // The texel scales the current colour, alpha included, so opaque white shows
                    // the texture unchanged.
                    c = {c.r * t[0] / 255.0f, c.g * t[1] / 255.0f, c.b * t[2] / 255.0f,
                         c.a * t[3] / 255.0f};
                }
                blend(px, py, c);
            }
        }
    }
}

// The colour, texture and UV calls only change the raster's state; the others paint with whatever
// state is current. A position that toWindow() refuses drops that call alone.
void Raster::play(const DrawCall &call) {
    double x0, y0, x1, y1;
    switch (call.op) {
    case DrawCall::Op::setColor:
        colour_ = {call.rgba[0], call.rgba[1], call.rgba[2], call.rgba[3]};
        break;
    case DrawCall::Op::setTexture:
        textureSize_ = call.size;
        // Takes the recorded copy, not call.texels, which may no longer be valid when a recorded
        // list is replayed.
        texels_ = call.texelCopy;
        textureShows_ = false;
        // Looks at the alpha bytes alone and stops at the first one above 0, so quad() can skip a
        // wholly clear texture.
        for (size_t alpha = 3; alpha < texels_.size() && !textureShows_; alpha += 4)
            textureShows_ = texels_[alpha] != 0;
        break;
    case DrawCall::Op::setUVs: uv_ = call.uv; break;
    case DrawCall::Op::quad: quad(call); break;
    case DrawCall::Op::point:
        if (toWindow(call.p[0], call.system, &x0, &y0)) dot(x0, y0, kPointRadius, colour_);
        break;
    case DrawCall::Op::line:
        if (toWindow(call.p[0], call.system, &x0, &y0) &&
            toWindow(call.p[1], call.system, &x1, &y1))
            line(x0, y0, x1, y1);
        break;
    case DrawCall::Op::text:
        if (toWindow(call.p[0], call.system, &x0, &y0)) text(x0, y0, call.text);
        break;
    }
}

// Each polygon as the closed outline of its points; a two-point polygon is one segment.
void Raster::scene(const std::vector<standin::SceneObject> &objects) {
    // Put back at the end, so that the draw calls still start in the host's colour.
    const Colour drawing = colour_;
    colour_ = {kSceneColour[0], kSceneColour[1], kSceneColour[2], kSceneColour[3]};
    for (const standin::SceneObject &object : objects) {
        for (const standin::Polygon &polygon : object.polygons) {
            const size_t n = polygon.points.size();
            // With two points the closing edge would run back over the first one and paint the
            // segment twice.
            const size_t edges = n == 2 ? 1 : n;
            for (size_t e = 0; e < edges && n >= 2; ++e) {
                int a = polygon.points[e], b = polygon.points[(e + 1) % n];
                // A bad index skips only the edges that use it; the rest of the outline is still
                // drawn.
                if (a < 0 || b < 0 || size_t(a) >= object.points.size() ||
                    size_t(b) >= object.points.size())
                    continue;
                double x0, y0, x1, y1;
                if (toWindow(object.points[a], lw::kSystemWorld, &x0, &y0) &&
                    toWindow(object.points[b], lw::kSystemWorld, &x1, &y1))
                    line(x0, y0, x1, y1);
            }
        }
    }
    colour_ = drawing;
}

// stb hands the file over through this callback, and context is the string that collects it, so
// the bytes are appended.
void appendBytes(void *context, void *data, int size) {
    static_cast<std::string *>(context)->append(static_cast<const char *>(data), size);
}

}  // namespace

// Completes the type that the header only declares, which keeps the raster out of the header. The
// base needs its namespace, since a bare Raster in here would mean this struct.
struct Painter::Raster : host_tool::Raster {
    using host_tool::Raster::Raster;
};

namespace {

// ctx must be the painter itself, as the constructor stores it in access_.context.
DrawCall callOf(void *ctx, DrawCall::Op op) {
    return {.op = op, .viewport = static_cast<Painter *>(ctx)->access()->viewport, .context = ctx};
}

}  // namespace

Painter::Painter(int32_t viewportNumber, const standin::Viewport &viewport,
                 const std::vector<standin::SceneObject> &scene)
    : viewport_(viewport), raster_(std::make_unique<Raster>(viewport_)) {
    // Painted before the callbacks are handed out, so the overlay lies over the scene.
    raster_->scene(scene);
    // The callbacks capture nothing and find the painter through this pointer, so it must stay at
    // one address while the draw slot uses the table.
    access_.context = this;
    access_.viewport = viewportNumber;
    // host: every drawing call below comes from the tool's draw slot, during one redraw
    access_.point = [](void *ctx, const double p[3], int32_t system) {
        DrawCall call = callOf(ctx, DrawCall::Op::point);
        call.p[0] = {p[0], p[1], p[2]};
        call.system = system;
        if (system == lw::kSystemWindow) ++static_cast<Painter *>(ctx)->strokes_;
        play(ctx, call);
    };
    access_.line = [](void *ctx, const double a[3], const double b[3], int32_t system) {
        DrawCall call = callOf(ctx, DrawCall::Op::line);
        call.p[0] = {a[0], a[1], a[2]};
        call.p[1] = {b[0], b[1], b[2]};
        call.system = system;
        play(ctx, call);
    };
    access_.text = [](void *ctx, const double p[3], const char *text, int32_t justify,
                      int32_t system) {
        DrawCall call = callOf(ctx, DrawCall::Op::text);
        call.p[0] = {p[0], p[1], p[2]};
        // A null text is drawn as an empty one.
        call.text = text ? text : "";
        call.justify = justify;
        call.system = system;
        play(ctx, call);
    };
    access_.setColor = [](void *ctx, const float rgba[4]) {
        DrawCall call = callOf(ctx, DrawCall::Op::setColor);
        call.rgba = {rgba[0], rgba[1], rgba[2], rgba[3]};
        play(ctx, call);
    };
    access_.setTexture = [](void *ctx, int32_t size, const unsigned char *texels) {
        DrawCall call = callOf(ctx, DrawCall::Op::setTexture);
        call.size = size;
        call.texels = texels;
        // Copied during the call, four bytes a texel. With no texels or a size of 0 or less the
        // copy stays empty, and later quads are filled with the plain colour.
        if (size > 0 && texels)
            call.texelCopy.assign(texels, texels + size_t(size) * size_t(size) * 4);
        play(ctx, call);
    };
    access_.setUVs = [](void *ctx, const double uv[4][2]) {
        DrawCall call = callOf(ctx, DrawCall::Op::setUVs);
        for (int k = 0; k < 4; ++k) call.uv[k] = {uv[k][0], uv[k][1]};
        play(ctx, call);
    };
    access_.quad = [](void *ctx, const double a[3], const double b[3], const double c[3],
                      const double d[3], int32_t system) {
        DrawCall call = callOf(ctx, DrawCall::Op::quad);
        const double *corners[4] = {a, b, c, d};
        for (int k = 0; k < 4; ++k) call.p[k] = {corners[k][0], corners[k][1], corners[k][2]};
        call.system = system;
        play(ctx, call);
    };
}

// Defined here because destroying raster_ needs the complete Raster, which the header does not
// have.
Painter::~Painter() = default;

void Painter::play(void *ctx, const DrawCall &call) {
    static_cast<Painter *>(ctx)->raster_->play(call);
}

// To be called once, after the last drawing call: the move takes the pixels but leaves the
// raster's width and height, so nothing may be painted afterwards.
Image Painter::take() { return std::move(raster_->image); }

Image render(const std::vector<DrawCall> &calls, const standin::Viewport &viewport,
             const std::vector<standin::SceneObject> &scene) {
    Raster raster(viewport);
    raster.scene(scene);
    for (const DrawCall &call : calls) raster.play(call);
    // The image is a member of a local, which is not moved on return by itself; without std::move
    // the pixels would be copied.
    return std::move(raster.image);
}

std::string encodePng(const Image &image) {
    std::string bytes;
    // Rows follow each other without padding, so the stride is width * 4. If stb cannot build the
    // file it does not call back, and the result is an empty string.
    stbi_write_png_to_func(appendBytes, &bytes, image.width, image.height, 4, image.rgba.data(),
                           image.width * 4);
    return bytes;
}

}  // namespace host_tool
