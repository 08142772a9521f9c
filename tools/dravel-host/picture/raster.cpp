#include "tools/dravel-host/picture/raster.h"

#include <emmintrin.h>
#include <math.h>
#include <string.h>

#include <algorithm>

#include "stb_easy_font.h"

namespace host_tool {
namespace {

using standin::DrawCall;
using standin::Vec3;

constexpr int kTextScale = 2;  // the built-in font is 7 pixels high at scale 1
constexpr double kLineRadius = 1.0;
constexpr int kPointRadius = 2;  // a stroke point is a 5 by 5 dot
constexpr double kClipMargin = 4.0;

// Every coordinate becomes an int through this: far enough out to lie off any picture, near
// enough that sums of a few of them stay inside an int, and NaN lands off the picture too.
constexpr double kFarOff = 1 << 30;

int laneOf(__m128i v, int lane) { return _mm_cvtsi128_si32(lane ? _mm_srli_si128(v, 4) : v); }

uint8_t channel(float v) {
    if (!(v > 0)) return 0;
    return v >= 1 ? 255 : static_cast<uint8_t>(v * 255.0f + 0.5f);
}

// Viewports' own vector steps, for Projection (a namespace of their own: the renderer's files are
// compiled together, and grid.cpp has names of its own).
namespace viewports_steps {
constexpr double kPi = 3.14159265358979323846;
Vec3 minus(const Vec3 &a, const Vec3 &b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(const Vec3 &a, const Vec3 &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 cross(const Vec3 &a, const Vec3 &b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Vec3 unit(const Vec3 &a) {
    const double length = sqrt(dot(a, a));
    return {a[0] / length, a[1] / length, a[2] / length};
}
}  // namespace viewports_steps

}  // namespace

Projection::Projection(const standin::Viewport &viewport) : viewport_(viewport) {
    const standin::Camera &camera = viewport.camera;
    forward_ = viewports_steps::unit(viewports_steps::minus(camera.target, camera.eye));
    right_ = viewports_steps::unit(viewports_steps::cross(forward_, camera.up));
    up_ = viewports_steps::cross(right_, forward_);
    tangent_ = tan(camera.fovY * viewports_steps::kPi / 360.0);
}

Vec3 Projection::toWindow(const Vec3 &world) const {
    const standin::Camera &camera = viewport_.camera;
    const Vec3 d = viewports_steps::minus(world, camera.eye);
    const double distance = viewports_steps::dot(d, forward_);
    const double scale = camera.kind == standin::Camera::Kind::orthographic
                             ? camera.viewHeight / viewport_.height
                             : 2.0 * distance * tangent_ / viewport_.height;
    return {viewport_.width / 2.0 + viewports_steps::dot(d, right_) / scale,
            viewport_.height / 2.0 - viewports_steps::dot(d, up_) / scale,
            (distance - camera.nearPlane) / (camera.farPlane - camera.nearPlane)};
}

int toPixel(double v) {
    if (!(v > -kFarOff)) return -static_cast<int>(kFarOff);
    if (v > kFarOff) return static_cast<int>(kFarOff);
    return static_cast<int>(v);
}

// floor() for a value near the picture, without the library call it is on plain SSE2.
int floorToInt(double v) {
    const int truncated = static_cast<int>(v);
    return truncated > v ? truncated - 1 : truncated;
}

bool clipToPicture(int width, int height, double *x0, double *y0, double *x1, double *y1) {
    const double lo[2] = {-kClipMargin, -kClipMargin};
    const double hi[2] = {width + kClipMargin, height + kClipMargin};
    double t0 = 0, t1 = 1;
    const double start[2] = {*x0, *y0}, delta[2] = {*x1 - *x0, *y1 - *y0};
    for (int axis = 0; axis < 2; ++axis) {
        for (double edge : {lo[axis], hi[axis]}) {
            const bool low = edge == lo[axis];
            double p = low ? -delta[axis] : delta[axis];
            double q = low ? start[axis] - edge : edge - start[axis];
            if (p == 0) {
                if (q < 0) return false;
                continue;
            }
            double t = q / p;
            if (p < 0)
                t0 = std::max(t0, t);
            else
                t1 = std::min(t1, t);
            if (t0 > t1) return false;
        }
    }
    *x0 = start[0] + t0 * delta[0];
    *y0 = start[1] + t0 * delta[1];
    *x1 = start[0] + t1 * delta[0];
    *y1 = start[1] + t1 * delta[1];
    return true;
}

void Raster::start(const standin::Viewport &viewport,
                   const std::vector<standin::SceneObject> &objects, uint64_t sceneKey) {
    viewport_ = viewport;
    views_.set({viewport});
    image.width = std::max(1, viewport.width);
    image.height = std::max(1, viewport.height);
    image.rgba.resize(size_t(image.width) * image.height * 4);
    for (size_t p = 0; p < image.rgba.size(); p += 4) memcpy(&image.rgba[p], kBackground, 4);
    ink_.reset(image.width, image.height);
    grid();
    if (stamps == LineStamps::fast)
        sceneFast(objects, sceneKey);
    else
        scene(objects);
    settle();
    startPen();
}

void Projection::toWindow(const Vec3 &p, const Vec3 &q, Vec3 out[2]) const {
    const standin::Camera &camera = viewport_.camera;
    __m128d d[3];
    for (int k = 0; k < 3; ++k)
        d[k] = _mm_sub_pd(_mm_set_pd(q[k], p[k]), _mm_set1_pd(camera.eye[k]));
    auto dot = [&](const Vec3 &v) {
        return _mm_add_pd(
            _mm_add_pd(_mm_mul_pd(d[0], _mm_set1_pd(v[0])), _mm_mul_pd(d[1], _mm_set1_pd(v[1]))),
            _mm_mul_pd(d[2], _mm_set1_pd(v[2])));
    };
    const __m128d distance = dot(forward_);
    const __m128d scale =
        camera.kind == standin::Camera::Kind::orthographic
            ? _mm_set1_pd(camera.viewHeight / viewport_.height)
            : _mm_div_pd(_mm_mul_pd(_mm_mul_pd(_mm_set1_pd(2.0), distance), _mm_set1_pd(tangent_)),
                         _mm_set1_pd(viewport_.height));
    const __m128d x =
        _mm_add_pd(_mm_set1_pd(viewport_.width / 2.0), _mm_div_pd(dot(right_), scale));
    const __m128d y = _mm_sub_pd(_mm_set1_pd(viewport_.height / 2.0), _mm_div_pd(dot(up_), scale));
    const __m128d z = _mm_div_pd(_mm_sub_pd(distance, _mm_set1_pd(camera.nearPlane)),
                                 _mm_set1_pd(camera.farPlane - camera.nearPlane));
    double lanes[3][2];
    _mm_storeu_pd(lanes[0], x);
    _mm_storeu_pd(lanes[1], y);
    _mm_storeu_pd(lanes[2], z);
    for (int k = 0; k < 2; ++k) out[k] = {lanes[0][k], lanes[1][k], lanes[2][k]};
}

void Raster::startFrom(const Image &under) {
    ink_.clear();
    image.rgba = under.rgba;
    startPen();
}

void Raster::setColour(Colour c) {
    colour_ = c;
    const uint8_t paint[4] = {channel(c.r), channel(c.g), channel(c.b), 255};
    memcpy(paint_, paint, sizeof paint);
}

void Raster::settle() {
    if (ink_.empty()) return;
    ++settles_;
    ink_.paintInto(image, inkPaint_);
}

void Raster::restore(const std::vector<uint8_t> &rgba, const InkMask &ink, const uint8_t paint[4]) {
    image.rgba = rgba;
    ink_.assign(ink);
    memcpy(inkPaint_, paint, 4);
}

void Raster::adoptInk(const InkMask &ink) {
    ink_.assign(ink);
    memcpy(inkPaint_, paint_, 4);
}

InkMask &Raster::inkIn(const uint8_t paint[4]) {
    if (memcmp(paint, inkPaint_, 4) != 0) {
        settle();
        memcpy(inkPaint_, paint, 4);
    }
    return ink_;
}

void Raster::startPen() {
    setColour({kHostColour[0], kHostColour[1], kHostColour[2], kHostColour[3]});
    textureSize_ = 0;
    texels_.reset();
    textureShows_ = false;
    uv_ = {};
    touch(0, 0, image.width - 1, image.height - 1);
}

Rect Raster::takeTouched() {
    Rect box;
    if (touchedLeft_ <= touchedRight_ && touchedTop_ <= touchedBottom_)
        box = {touchedLeft_, touchedTop_, touchedRight_ - touchedLeft_ + 1,
               touchedBottom_ - touchedTop_ + 1};
    touchedLeft_ = touchedTop_ = INT_MAX;
    touchedRight_ = touchedBottom_ = INT_MIN;
    return box;
}

// A box of pixels that may be painted, clipped to the picture here.
void Raster::touch(int x0, int y0, int x1, int y1) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, image.width - 1);
    y1 = std::min(y1, image.height - 1);
    if (x0 > x1 || y0 > y1) return;
    touchedLeft_ = std::min(touchedLeft_, x0);
    touchedTop_ = std::min(touchedTop_, y0);
    touchedRight_ = std::max(touchedRight_, x1);
    touchedBottom_ = std::max(touchedBottom_, y1);
}

bool Raster::toWindow(const Vec3 &p, int32_t system, double *x, double *y) const {
    if (system == lw::kSystemWindow) {
        *x = p[0];
        *y = p[1];
    } else {
        Vec3 window;
        views_.toWindow(0, p, &window);
        const standin::Camera &camera = viewport_.camera;
        const double distance = camera.nearPlane + window[2] * (camera.farPlane - camera.nearPlane);
        if (camera.kind == standin::Camera::Kind::perspective && !(distance > 0))
            return false;  // behind the eye
        *x = window[0];
        *y = window[1];
    }
    return isfinite(*x) && isfinite(*y);
}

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
    for (int k = 0; k < 3; ++k) pixel[k] = channel(source[k] * a + pixel[k] / 255.0f * (1 - a));
    pixel[3] = 255;
}

void Raster::dot(double x, double y, double radius, Colour c) {
    // Wholly off the picture (and any int conversion below stays defined).
    if (!(x + radius >= 0 && y + radius >= 0 && x - radius < image.width &&
          y - radius < image.height))
        return;
    const int x0 = floorToInt(x - radius), x1 = floorToInt(x + radius);
    const int y0 = floorToInt(y - radius), y1 = floorToInt(y + radius);
    touch(x0, y0, x1, y1);
    if (c.a >= 1) {  // as blend() paints an opaque colour, without its arithmetic per pixel
        const uint8_t paint[4] = {channel(c.r), channel(c.g), channel(c.b), 255};
        if (stamps == LineStamps::fast) return inkIn(paint).box(x0, y0, x1, y1);
        for (int py = std::max(y0, 0); py <= std::min(y1, image.height - 1); ++py)
            for (int px = std::max(x0, 0); px <= std::min(x1, image.width - 1); ++px)
                memcpy(&image.rgba[(size_t(py) * image.width + px) * 4], paint, 4);
        return;
    }
    settle();
    for (int py = y0; py <= y1; ++py)
        for (int px = x0; px <= x1; ++px) blend(px, py, c);
}

// Clipped to the picture, then stamped every half pixel: by definition a dot() a stamp, as
// LineStamps::plain paints it.
void Raster::segment(double x0, double y0, double x1, double y1) {
    if (colour_.a >= 1 && stamps == LineStamps::fast) return segmentOpaque(x0, y0, x1, y1);
    if (!clipToPicture(image.width, image.height, &x0, &y0, &x1, &y1)) return;
    const double length = std::max(fabs(x1 - x0), fabs(y1 - y0));
    const int steps = std::max(1, toPixel(ceil(length * 2)));
    const double radius = kLineRadius * 0.5;
    for (int s = 0; s <= steps; ++s) {
        double t = double(s) / steps;
        dot(x0 + t * (x1 - x0), y0 + t * (y1 - y0), radius, colour_);
    }
}

namespace {

// segment()'s clipping and its stamps' box, both axes a lane, for a picture of this size: false
// when nothing of the line is left. The line's point and span are the stamps' loop's; its box
// is set when fits (the stamps lie within the ink's margin); ends are the clipped ends.
[[gnu::always_inline]] inline bool placeLine(int width, int height, double x0, double y0, double x1,
                                             double y1, InkMask::Line &line, double ends[4],
                                             bool &fits) {
    const __m128d low = _mm_set1_pd(-kClipMargin);
    const __m128d high = _mm_set_pd(height + kClipMargin, width + kClipMargin);
    __m128d start = _mm_set_pd(y0, x0), end = _mm_set_pd(y1, x1);
    const __m128d inside =
        _mm_and_pd(_mm_and_pd(_mm_cmpge_pd(start, low), _mm_cmple_pd(start, high)),
                   _mm_and_pd(_mm_cmpge_pd(end, low), _mm_cmple_pd(end, high)));
    if (_mm_movemask_pd(inside) == 3) {
        // What clipToPicture() makes of a segment inside its box: each edge leaves the start at
        // t = 0 and the end at t = 1 (a quotient of a distance at least as long as the line).
        const __m128d delta = _mm_sub_pd(end, start);
        end = _mm_add_pd(start, _mm_mul_pd(_mm_set1_pd(1.0), delta));
        start = _mm_add_pd(start, _mm_mul_pd(_mm_setzero_pd(), delta));
    } else {
        if (!clipToPicture(width, height, &x0, &y0, &x1, &y1)) return false;
        start = _mm_set_pd(y0, x0);
        end = _mm_set_pd(y1, x1);
    }
    _mm_storeu_pd(ends, start);
    _mm_storeu_pd(ends + 2, end);
    // The loop's span and its last stamp (not always the end): every stamp lies between that
    // and the first.
    const __m128d span = _mm_sub_pd(end, start);
    const __m128d last = _mm_add_pd(start, _mm_mul_pd(_mm_set1_pd(1.0), span));
    const double radius = kLineRadius * 0.5;
    const __m128d below = _mm_sub_pd(_mm_min_pd(start, last), _mm_set1_pd(radius));
    const __m128d above = _mm_add_pd(_mm_max_pd(start, last), _mm_set1_pd(radius));
    double spans[2];
    _mm_storeu_pd(spans, span);
    line.x = ends[0];
    line.y = ends[1];
    line.dx = spans[0];
    line.dy = spans[1];
    const double inner = InkMask::kMargin - 1;
    const __m128d within =
        _mm_and_pd(_mm_cmpge_pd(below, _mm_set1_pd(-inner)),
                   _mm_cmplt_pd(above, _mm_set_pd(height + inner, width + inner)));
    fits = _mm_movemask_pd(within) == 3;
    if (fits) {
        const __m128i lows = floorLanes(below), highs = floorLanes(above);
        line.left = _mm_cvtsi128_si32(lows);
        line.top = _mm_cvtsi128_si32(_mm_srli_si128(lows, 4));
        line.right = _mm_cvtsi128_si32(highs);
        line.bottom = _mm_cvtsi128_si32(_mm_srli_si128(highs, 4));
    }
    return true;
}

// segment()'s steps for the span: toPixel(ceil()) without the library call, for the lengths that
// fit an int.
int stepsOf(double dx, double dy) {
    const double twice = std::max(fabs(dx), fabs(dy)) * 2;
    int steps;
    if (twice < kFarOff) {
        steps = static_cast<int>(twice);
        steps += steps < twice;
    } else {
        steps = toPixel(ceil(twice));
    }
    return std::max(1, steps);
}

}  // namespace

// segment() in an opaque colour, inked: the same ends, steps and stamps.
void Raster::segmentOpaque(double x0, double y0, double x1, double y1) {
    InkMask::Line line;
    double ends[4];
    bool fits;
    if (!placeLine(image.width, image.height, x0, y0, x1, y1, line, ends, fits)) return;
    // Over ink already: nothing changes, and those pixels were touched when inked.
    if (fits && ink_.covers(line) && memcmp(paint_, inkPaint_, 4) == 0) return;
    line.steps = stepsOf(line.dx, line.dy);
    if (!fits) {  // the stamps may reach past the ink's margin
        settle();
        stampOpaque(ends[0], ends[1], ends[2], ends[3], line.steps, kLineRadius * 0.5);
        return;
    }
    // The box stampOpaque() would take, a pixel wider than the stamps each way.
    touch(line.left - 1, line.top - 1, line.right + 1, line.bottom + 1);
    inkIn(paint_).segment(line);
}

// The stamps of segment() in an opaque colour, the same pixels as its dot()s.
void Raster::stampOpaque(double ax, double ay, double bx, double by, int steps, double radius) {
    // Every stamp's square lies within the ends' box widened by the radius; a pixel more on each
    // side holds the stamps' rounding.
    touch(floorToInt(std::min(ax, bx) - radius) - 1, floorToInt(std::min(ay, by) - radius) - 1,
          floorToInt(std::max(ax, bx) + radius) + 1, floorToInt(std::max(ay, by) + radius) + 1);
    // Opaque: painting a pixel again changes nothing, and half the stamps, half a pixel apart,
    // have the square of the one before. Two stamps at a time: each lane does the sums, compares
    // and floors of dot() in the same order, correctly rounded as the scalar ones are (and no
    // fused multiply-add), so each stamp's square and the pixels are the same as painting its
    // dot(). The square is compared in plain ints (an array compared through memory stalls every
    // stamp).
    const uint8_t paint[4] = {channel(colour_.r), channel(colour_.g), channel(colour_.b), 255};
    const uint8_t paintTwice[8] = {paint[0], paint[1], paint[2], 255,
                                   paint[0], paint[1], paint[2], 255};
    const int width = image.width, height = image.height;
    uint8_t *const rgba = image.rgba.data();
    const __m128d stepsLanes = _mm_set1_pd(steps), radiusLanes = _mm_set1_pd(radius);
    const __m128d origin[2] = {_mm_set1_pd(ax), _mm_set1_pd(ay)};
    const __m128d span[2] = {_mm_set1_pd(bx - ax), _mm_set1_pd(by - ay)};
    const __m128d size[2] = {_mm_set1_pd(width), _mm_set1_pd(height)};
    int lastLeft = INT_MIN, lastRight = INT_MIN, lastTop = INT_MIN, lastBottom = INT_MIN;
    for (int s = 0; s <= steps; s += 2) {
        const __m128d t = _mm_div_pd(_mm_set_pd(s + 1, s), stepsLanes);
        __m128i low[2], high[2];  // floor(p - radius), floor(p + radius) per axis
        __m128d shows = _mm_castsi128_pd(_mm_set1_epi32(-1));
        for (int axis = 0; axis < 2; ++axis) {
            const __m128d p = _mm_add_pd(origin[axis], _mm_mul_pd(t, span[axis]));
            const __m128d below = _mm_sub_pd(p, radiusLanes);
            const __m128d above = _mm_add_pd(p, radiusLanes);
            shows = _mm_and_pd(shows, _mm_cmpge_pd(above, _mm_setzero_pd()));
            shows = _mm_and_pd(shows, _mm_cmplt_pd(below, size[axis]));
            low[axis] = floorLanes(below);
            high[axis] = floorLanes(above);
        }
        int showing = _mm_movemask_pd(shows);
        if (s + 1 > steps) showing &= 1;
        for (int lane = 0; lane < 2; ++lane) {
            if (!(showing >> lane & 1)) continue;
            const int left = std::max(laneOf(low[0], lane), 0);
            const int right = std::min(laneOf(high[0], lane), width - 1);
            const int top = std::max(laneOf(low[1], lane), 0);
            const int bottom = std::min(laneOf(high[1], lane), height - 1);
            if (left == lastLeft && right == lastRight && top == lastTop && bottom == lastBottom)
                continue;
            lastLeft = left, lastRight = right, lastTop = top, lastBottom = bottom;
            uint8_t *row = rgba + (size_t(top) * width + left) * 4;
            for (int py = top; py <= bottom; ++py, row += size_t(width) * 4) {
                if (right == left + 1) {  // nearly always: two pixels in one store
                    memcpy(row, paintTwice, 8);
                    continue;
                }
                for (int px = left; px <= right; ++px) memcpy(row + (px - left) * 4, paint, 4);
            }
        }
    }
}

// Clipped as segment() clips, one pixel a step along the longer axis.
void Raster::hairline(double x0, double y0, double x1, double y1, const uint8_t paint[4]) {
    if (!clipToPicture(image.width, image.height, &x0, &y0, &x1, &y1)) return;
    const int steps = std::max(1, toPixel(ceil(std::max(fabs(x1 - x0), fabs(y1 - y0)))));
    for (int s = 0; s <= steps; ++s) {
        const double t = double(s) / steps;
        const int px = floorToInt(x0 + t * (x1 - x0)), py = floorToInt(y0 + t * (y1 - y0));
        if (px >= 0 && py >= 0 && px < image.width && py < image.height)
            memcpy(&image.rgba[(size_t(py) * image.width + px) * 4], paint, 4);
    }
}

void Raster::text(double x, double y, const std::string &text) {
    settle();
    static char buffer[64 * 1024];  // room for about 1000 characters' quads
    std::string copy = text;
    const int quads = stb_easy_font_print(0, 0, copy.data(), nullptr, buffer, sizeof buffer);
    for (int q = 0; q < quads; ++q) {
        const float *v =
            reinterpret_cast<const float *>(buffer + q * 64);  // 4 vertices of 16 bytes
        float minX = v[0], maxX = v[0], minY = v[1], maxY = v[1];
        for (int k = 1; k < 4; ++k) {
            minX = std::min(minX, v[k * 4]);
            maxX = std::max(maxX, v[k * 4]);
            minY = std::min(minY, v[k * 4 + 1]);
            maxY = std::max(maxY, v[k * 4 + 1]);
        }
        const int left = toPixel(floor(x)), top = toPixel(floor(y));
        const int x0 = toPixel(minX * kTextScale), x1 = toPixel(maxX * kTextScale);
        const int y0 = toPixel(minY * kTextScale), y1 = toPixel(maxY * kTextScale);
        if (x0 < x1 && y0 < y1) touch(left + x0, top + y0, left + x1 - 1, top + y1 - 1);
        for (int py = y0; py < y1; ++py)
            for (int px = x0; px < x1; ++px) blend(left + px, top + py, colour_);
    }
}

// Two triangles, (a, b, c) and (a, c, d), each texel picked at the pixel's centre.
void Raster::quad(const DrawCall &call) {
    double x[4], y[4];
    for (int k = 0; k < 4; ++k)
        if (!toWindow(call.p[k], call.system, &x[k], &y[k])) return;
    const bool textured =
        textureSize_ > 0 && texels_ && texels_->size() == size_t(textureSize_) * textureSize_ * 4;
    // Every texel clear: each pixel would blend with alpha 0, which changes nothing.
    if (textured && !textureShows_) return;
    settle();
    static const int kTriangles[2][3] = {{0, 1, 2}, {0, 2, 3}};
    for (const auto &tri : kTriangles) {
        const double ax = x[tri[0]], ay = y[tri[0]], bx = x[tri[1]], by = y[tri[1]], cx = x[tri[2]],
                     cy = y[tri[2]];
        const double area = (bx - ax) * (cy - ay) - (cx - ax) * (by - ay);
        if (area == 0) continue;
        const int x0 = std::max(0, toPixel(floor(std::min({ax, bx, cx}))));
        const int x1 = std::min(image.width - 1, toPixel(ceil(std::max({ax, bx, cx}))));
        const int y0 = std::max(0, toPixel(floor(std::min({ay, by, cy}))));
        const int y1 = std::min(image.height - 1, toPixel(ceil(std::max({ay, by, cy}))));
        touch(x0, y0, x1, y1);
        for (int py = y0; py <= y1; ++py) {
            for (int px = x0; px <= x1; ++px) {
                const double sx = px + 0.5, sy = py + 0.5;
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
                    const int tx = std::clamp(toPixel(u * textureSize_), 0, textureSize_ - 1);
                    const int ty = std::clamp(toPixel(v * textureSize_), 0, textureSize_ - 1);
                    const unsigned char *t = &(*texels_)[(size_t(ty) * textureSize_ + tx) * 4];
                    c = {c.r * t[0] / 255.0f, c.g * t[1] / 255.0f, c.b * t[2] / 255.0f,
                         c.a * t[3] / 255.0f};
                }
                blend(px, py, c);
            }
        }
    }
}

void Raster::point(const double p[3], int32_t system) {
    double x, y;
    if (toWindow({p[0], p[1], p[2]}, system, &x, &y)) dot(x, y, kPointRadius, colour_);
}

void Raster::line(const double a[3], const double b[3], int32_t system) {
    if (system == lw::kSystemWindow) {  // toWindow()'s first case, for the strokes' million
        if (isfinite(a[0]) && isfinite(a[1]) && isfinite(b[0]) && isfinite(b[1]))
            segment(a[0], a[1], b[0], b[1]);
        return;
    }
    double x0, y0, x1, y1;
    if (toWindow({a[0], a[1], a[2]}, system, &x0, &y0) &&
        toWindow({b[0], b[1], b[2]}, system, &x1, &y1))
        segment(x0, y0, x1, y1);
}

void Raster::play(const DrawCall &call) {
    double x0, y0;
    switch (call.op) {
    case DrawCall::Op::setColor:
        setColour({call.rgba[0], call.rgba[1], call.rgba[2], call.rgba[3]});
        break;
    case DrawCall::Op::setTexture:
        textureSize_ = call.size;
        texels_ = call.texelShare
                      ? call.texelShare
                      : std::make_shared<const std::vector<unsigned char>>(call.texelCopy);
        textureShows_ = false;
        for (size_t alpha = 3; alpha < texels_->size() && !textureShows_; alpha += 4)
            textureShows_ = (*texels_)[alpha] != 0;
        break;
    case DrawCall::Op::setUVs: uv_ = call.uv; break;
    case DrawCall::Op::quad: quad(call); break;
    case DrawCall::Op::point: point(call.p[0].data(), call.system); break;
    case DrawCall::Op::line: line(call.p[0].data(), call.p[1].data(), call.system); break;
    case DrawCall::Op::text:
        if (toWindow(call.p[0], call.system, &x0, &y0)) text(x0, y0, call.text);
        break;
    }
}

namespace {

// Each edge of an object's polygons, as the indices of its two points: a polygon's closed outline,
// a two-point polygon one segment; an edge that names no point of the object is passed over.
template <class Edge>
void forEachEdge(const standin::SceneObject &object, Edge edge) {
    for (const standin::Polygon &polygon : object.polygons) {
        const size_t n = polygon.points.size();
        const size_t edges = n == 2 ? 1 : n;
        for (size_t e = 0; e < edges && n >= 2; ++e) {
            const int a = polygon.points[e], b = polygon.points[(e + 1) % n];
            if (a < 0 || b < 0 || size_t(a) >= object.points.size() ||
                size_t(b) >= object.points.size())
                continue;
            edge(a, b);
        }
    }
}

}  // namespace

// Each polygon as the closed outline of its points; a two-point polygon is one segment. Each edge
// projects its ends through the viewports, as the module's world calls are.
void Raster::scene(const std::vector<standin::SceneObject> &objects) {
    setColour({kSceneColour[0], kSceneColour[1], kSceneColour[2], kSceneColour[3]});
    for (const standin::SceneObject &object : objects)
        forEachEdge(object, [&](int a, int b) {
            line(object.points[a].data(), object.points[b].data(), lw::kSystemWorld);
        });
}

namespace {

// A line whose stamps may reach past the ink's margin, for stampOpaque().
struct PastLine {
    double ends[4];
    int steps;
};

// A scene's edges inked as segmentOpaque() inks them (their pixels touched already: a start
// counts the whole picture). The lines past the margin are left in past.
// Edges are first taken a few at a time: where all their ends show, lie within segment()'s
// clipping box (so that no end moves) and their box widened by a pixel lies on full tiles, none
// of their stamps (each within half a pixel of its line's ends, give or take a rounding) can
// change a pixel.
constexpr int kEdgesTogether = 8;

void inkEdges(const uint32_t *edge, const uint32_t *end, const std::vector<PlacedPoint> &placed,
              int width, int height, InkMask &ink, std::vector<PastLine> &past) {
    const __m128d low = _mm_set1_pd(-kClipMargin);
    const __m128d high = _mm_set_pd(height + kClipMargin, width + kClipMargin);
    const uint32_t *together = edge;
    for (; edge < end; edge += 2) {
        if (edge == together && end - edge >= 2 * kEdgesTogether) {
            together += 2 * kEdgesTogether;
            __m128d least = _mm_loadu_pd(&placed[edge[0]].x), most = least;
            __m128d unknown = _mm_cmpunord_pd(least, least);
            for (int k = 1; k < 2 * kEdgesTogether; ++k) {
                const __m128d at = _mm_loadu_pd(&placed[edge[k]].x);
                unknown = _mm_or_pd(unknown, _mm_cmpunord_pd(at, at));
                least = _mm_min_pd(least, at);
                most = _mm_max_pd(most, at);
            }
            const __m128d inside = _mm_and_pd(_mm_cmpge_pd(least, low), _mm_cmple_pd(most, high));
            if (_mm_movemask_pd(unknown) == 0 && _mm_movemask_pd(inside) == 3) {
                const __m128i lows = floorLanes(_mm_sub_pd(least, _mm_set1_pd(1)));
                const __m128i highs = floorLanes(_mm_add_pd(most, _mm_set1_pd(1)));
                if (ink.tilesCover(
                        _mm_cvtsi128_si32(lows), _mm_cvtsi128_si32(_mm_srli_si128(lows, 4)),
                        _mm_cvtsi128_si32(highs), _mm_cvtsi128_si32(_mm_srli_si128(highs, 4)))) {
                    edge += 2 * kEdgesTogether - 2;
                    continue;
                }
            }
        }
        const PlacedPoint &p = placed[edge[0]], &q = placed[edge[1]];
        if (isnan(p.x) || isnan(q.x)) continue;
        InkMask::Line line;
        double ends[4];
        bool fits;
        if (!placeLine(width, height, p.x, p.y, q.x, q.y, line, ends, fits)) continue;
        if (fits && ink.covers(line)) continue;
        line.steps = stepsOf(line.dx, line.dy);
        if (fits)
            ink.segment(line);
        else
            past.push_back({{ends[0], ends[1], ends[2], ends[3]}, line.steps});
    }
}

}  // namespace

// As scene() paints them, each point projected once, as toWindow() would for each edge it ends.
// The edges scene() walks (each polygon's outline, its points checked) are kept as pairs of
// indices, which a large scene's next picture reads in a tenth of the memory.
void Raster::sceneFast(const std::vector<standin::SceneObject> &objects, uint64_t key) {
    for (const standin::SceneObject &object : objects)
        if (object.points.size() > UINT32_MAX) return scene(objects);
    if (!key || key != edgesKey_) {
        edges_.clear();
        objectEdges_.clear();
        for (const standin::SceneObject &object : objects) {
            forEachEdge(object, [&](int a, int b) {
                edges_.push_back(uint32_t(a));
                edges_.push_back(uint32_t(b));
            });
            objectEdges_.push_back(edges_.size());
        }
        edgesKey_ = key;
    }
    setColour({kSceneColour[0], kSceneColour[1], kSceneColour[2], kSceneColour[3]});
    const Projection projection(viewport_);
    const bool perspective = viewport_.camera.kind == standin::Camera::Kind::perspective;
    const standin::Camera &camera = viewport_.camera;
    std::vector<PlacedPoint> &placed = placed_;
    InkMask &ink = inkIn(paint_);
    std::vector<PastLine> past;
    for (size_t o = 0; o < objects.size(); ++o) {
        const standin::SceneObject &object = objects[o];
        const size_t points = object.points.size();
        placed.resize(points);
        auto place = [&](size_t i, const Vec3 &window) {
            const double distance =
                camera.nearPlane + window[2] * (camera.farPlane - camera.nearPlane);
            const bool shows =
                !(perspective && !(distance > 0)) && isfinite(window[0]) && isfinite(window[1]);
            placed[i] = {shows ? window[0] : NAN, window[1]};
        };
        for (size_t i = 0; i + 1 < points; i += 2) {
            Vec3 window[2];
            projection.toWindow(object.points[i], object.points[i + 1], window);
            place(i, window[0]);
            place(i + 1, window[1]);
        }
        if (points % 2) place(points - 1, projection.toWindow(object.points[points - 1]));
        const size_t from = o ? objectEdges_[o - 1] : 0;
        inkEdges(edges_.data() + from, edges_.data() + objectEdges_[o], placed, image.width,
                 image.height, ink, past);
    }
    if (past.empty()) return;
    settle();
    for (const PastLine &l : past)
        stampOpaque(l.ends[0], l.ends[1], l.ends[2], l.ends[3], l.steps, kLineRadius * 0.5);
}

}  // namespace host_tool
