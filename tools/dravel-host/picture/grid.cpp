// The ground grid, the world axes and the origin, as a modeller shows them behind what is drawn.
// A perspective view shows the ground (y = 0) out to where its far plane reaches, in rings about
// the point under the eye whose spacing grows tenfold from one to the next, so that the lines
// never crowd however far off they lie; an orthographic view shows the world plane that faces it,
// across the whole view, every line a power of ten apart, chosen for the zoom.
#include <math.h>
#include <string.h>

#include <algorithm>

#include "tools/dravel-host/picture/raster.h"

namespace host_tool {
namespace {

using standin::Camera;
using standin::Vec3;

constexpr double kPi = 3.14159265358979323846;
constexpr int kMajorEvery = 5;       // a brighter line every 5 lines
constexpr double kYAxisLines = 2;    // perspective: the y axis, two of the finest lines long
constexpr double kMinGapPixels = 4;  // lines at least this far apart
constexpr int64_t kMaxLines = 4096;  // per direction, whatever the camera
constexpr double kNearest = 1e-3;    // perspective: the nearest distance drawn, if near is 0
// Perspective: a ring's lines give way to the next ring's, ten times as far apart, where they
// come kMinGapPixels close. The finest ring's lines lie at most this far apart where the view
// sees the ground nearest: the ground it looks across is then lined as finely as an
// orthographic view's, and the ground at its foot no finer.
constexpr double kMaxNearGapPixels = 128;
constexpr int kMaxRings = 24;
constexpr double kMinEyeHeight = 1e-6;  // an eye on the ground sees it edge on

const uint8_t *const kAxisColour[3] = {kGridAxisX, kGridAxisY, kGridAxisZ};

struct GridLine {
    Vec3 a, b;
    const uint8_t *paint;
};

// The lines in the order they are painted: fine, then major, then the axes over them.
struct GridLines {
    std::vector<GridLine> fine, major, axes;
};

// The ground line at v on axis k (x = v for k 0, z = v for k 1) across the disc of the given
// radius about centre (x, z), but where it crosses the hole, the disc of an inner ring that has
// drawn its own lines there already.
void addGroundLine(std::vector<GridLine> &to, int k, double v, const double centre[2],
                   double radius, double hole, const uint8_t *paint) {
    const int along = 1 - k;
    const double off = v - centre[k];
    const double outer = sqrt(std::max(0.0, radius * radius - off * off));
    auto segment = [&](double from, double to_) {
        if (!(to_ > from)) return;
        GridLine line{{}, {}, paint};
        line.a[k == 0 ? 0 : 2] = line.b[k == 0 ? 0 : 2] = v;
        line.a[along == 0 ? 0 : 2] = centre[along] + from;
        line.b[along == 0 ? 0 : 2] = centre[along] + to_;
        to.push_back(line);
    };
    if (fabs(off) < hole) {
        const double inner = sqrt(hole * hole - off * off);
        segment(-outer, -inner);
        segment(inner, outer);
    } else {
        segment(-outer, outer);
    }
}

// How far across the ground, from the point under the eye, lines `spacing` apart stay at least
// kMinGapPixels apart: a line across the view at distance d from the eye lies spacing * focal *
// height / d^2 pixels from the next, the closest any two neighbours come there.
double ringReach(double spacing, double focal, double height) {
    const double distance2 = spacing * focal * height / kMinGapPixels;
    return sqrt(std::max(0.0, distance2 - height * height));
}

// The distance from the eye to the nearest ground the view shows, as far as its edges tell (the
// ground nearest the eye lies under the eye, or else at an edge of the view); the eye's height
// when it sees no ground.
double nearestGround(const standin::Viewport &viewport, const standin::Viewports &views,
                     double height) {
    double nearest = INFINITY;
    const double w = viewport.width, h = viewport.height;
    for (const auto &[x, y] : {std::pair{0.0, 0.0},
                               {w / 2, 0.0},
                               {w, 0.0},
                               {0.0, h / 2},
                               {w, h / 2},
                               {0.0, h},
                               {w / 2, h},
                               {w, h}}) {
        Vec3 from, to;
        views.toWorld(0, x, y, 0, &from);
        views.toWorld(0, x, y, 1, &to);
        if (!((from[1] > 0) != (to[1] > 0))) continue;
        const double t = from[1] / (from[1] - to[1]);
        double d2 = 0;
        for (int i = 0; i < 3; ++i) {
            const double d = from[i] + (to[i] - from[i]) * t - viewport.camera.eye[i];
            d2 += d * d;
        }
        nearest = std::min(nearest, sqrt(d2));
    }
    // Under the eye, if the view shows that.
    Vec3 foot{viewport.camera.eye[0], 0, viewport.camera.eye[2]}, window;
    views.toWindow(0, foot, &window);
    if (window[2] > 0 && window[0] >= 0 && window[0] <= w && window[1] >= 0 && window[1] <= h)
        nearest = std::min(nearest, height);
    return isfinite(nearest) ? std::max(nearest, height) : height;
}

GridLines groundGrid(const standin::Viewport &viewport, const standin::Viewports &views) {
    GridLines lines;
    const Camera &camera = viewport.camera;
    const double height = std::max(fabs(camera.eye[1]), kMinEyeHeight);
    const double focal = viewport.height / (2 * tan(camera.fovY * kPi / 360));
    // The ground as far as the far plane reaches it, about the point under the eye.
    const double reach =
        camera.farPlane > height ? sqrt(camera.farPlane * camera.farPlane - height * height) : 0;
    const double centre[2] = {camera.eye[0], camera.eye[2]};
    if (!(focal > 0 && reach > 0) || !isfinite(focal) || !isfinite(reach) || !isfinite(centre[0]) ||
        !isfinite(centre[1]))
        return lines;
    // The finest spacing, a power of ten: lines at most kMaxNearGapPixels apart where the view
    // sees the ground nearest.
    const double near = nearestGround(viewport, views, height);
    double spacing = 1;
    for (int k = 0; k < 40 && spacing * focal / near > kMaxNearGapPixels; ++k) spacing /= 10;
    for (int k = 0; k < 40 && spacing * focal / near * 10 <= kMaxNearGapPixels; ++k) spacing *= 10;
    const double finest = spacing;
    // Rings about the point under the eye, each out to where its lines come kMinGapPixels
    // close, the last to the far plane's reach.
    double hole = 0, radius = 0;
    for (int ring = 0; ring < kMaxRings && radius < reach; ++ring, spacing *= 10) {
        radius = std::min(reach, std::max(ringReach(spacing, focal, height), hole));
        for (int k = 0; k < 2; ++k) {
            const double from = ceil((centre[k] - radius) / spacing);
            const double to = floor((centre[k] + radius) / spacing);
            if (!(to - from < kMaxLines && fabs(from) < 1e15 && fabs(to) < 1e15)) return lines;
            for (int64_t n = static_cast<int64_t>(from); n <= static_cast<int64_t>(to); ++n) {
                if (n == 0) continue;  // an axis
                const bool major = n % kMajorEvery == 0;
                addGroundLine(major ? lines.major : lines.fine, k, double(n) * spacing, centre,
                              radius, hole, major ? kGridMajor : kGridFine);
            }
        }
        hole = radius;
    }
    // The axes across the whole grid, and a short y axis up from the origin.
    addGroundLine(lines.axes, 1, 0, centre, radius, 0, kGridAxisX);
    addGroundLine(lines.axes, 0, 0, centre, radius, 0, kGridAxisZ);
    lines.axes.push_back({{0, 0, 0}, {0, kYAxisLines * finest, 0}, kGridAxisY});
    return lines;
}

// The box of the plane (normal, across[0], across[1]) that the view shows: each corner of the
// view followed along the view to the plane, in the two axes across it.
struct PlaneBox {
    double lo[2] = {INFINITY, INFINITY}, hi[2] = {-INFINITY, -INFINITY};
};

PlaneBox planeBox(const standin::Viewport &viewport, const standin::Viewports &views,
                  const Vec3 &forward, int normal, const int across[2]) {
    PlaneBox box;
    for (const double x : {0.0, double(viewport.width)})
        for (const double y : {0.0, double(viewport.height)}) {
            Vec3 at;
            views.toWorld(0, x, y, 0.5, &at);
            const double back = at[normal] / forward[normal];
            for (int k = 0; k < 2; ++k) {
                const double v = at[across[k]] - forward[across[k]] * back;
                box.lo[k] = std::min(box.lo[k], v);
                box.hi[k] = std::max(box.hi[k], v);
            }
        }
    return box;
}

// Pixels between neighbouring lines one unit apart, the closer of the two directions.
double unitGap(const standin::Viewports &views, const int across[2]) {
    Vec3 origin{}, window0, windowOf[2];
    views.toWindow(0, origin, &window0);
    for (int k = 0; k < 2; ++k) {
        Vec3 unit{};
        unit[across[k]] = 1;
        views.toWindow(0, unit, &windowOf[k]);
    }
    const double ux = windowOf[0][0] - window0[0], uy = windowOf[0][1] - window0[1];
    const double vx = windowOf[1][0] - window0[0], vy = windowOf[1][1] - window0[1];
    const double area = fabs(ux * vy - uy * vx);
    return std::min(area / hypot(vx, vy), area / hypot(ux, uy));
}

// The lines across the box every spacing units, each in the list its place gives it: an axis
// through the origin, a major line or a fine one.
void addPlaneLines(GridLines &lines, const PlaneBox &box, const int across[2], double spacing) {
    for (int k = 0; k < 2; ++k) {
        const int along = across[1 - k];
        const double first = ceil(box.lo[k] / spacing), last = floor(box.hi[k] / spacing);
        if (!(last - first < kMaxLines && fabs(first) < 1e15 && fabs(last) < 1e15)) continue;
        for (int64_t n = static_cast<int64_t>(first); n <= static_cast<int64_t>(last); ++n) {
            GridLine line{{}, {}, nullptr};
            line.a[across[k]] = line.b[across[k]] = double(n) * spacing;
            line.a[along] = box.lo[1 - k];
            line.b[along] = box.hi[1 - k];
            if (n == 0) {
                line.paint = kAxisColour[along];
                lines.axes.push_back(line);
            } else if (n % kMajorEvery == 0) {
                line.paint = kGridMajor;
                lines.major.push_back(line);
            } else {
                line.paint = kGridFine;
                lines.fine.push_back(line);
            }
        }
    }
}

// The world plane through the origin across the axis the camera looks most along.
GridLines facingGrid(const standin::Viewport &viewport, const standin::Viewports &views) {
    GridLines lines;
    const Camera &camera = viewport.camera;
    Vec3 forward;
    for (int i = 0; i < 3; ++i) forward[i] = camera.target[i] - camera.eye[i];
    int normal = 0;
    for (int i = 1; i < 3; ++i)
        if (fabs(forward[i]) > fabs(forward[normal])) normal = i;
    if (!(fabs(forward[normal]) > 0)) return lines;
    const int across[2] = {normal == 0 ? 1 : 0, normal == 2 ? 1 : 2};
    const PlaneBox box = planeBox(viewport, views, forward, normal, across);
    const double gap = unitGap(views, across);
    if (!(gap > 0) || !isfinite(gap) || !isfinite(box.lo[0] + box.lo[1] + box.hi[0] + box.hi[1]))
        return lines;
    // Every line a power of ten apart, more than kMinGapPixels and at most ten times that: never
    // so close that the finest must be left out, which left bare stretches between the brighter
    // lines.
    double spacing = 1;
    for (int k = 0; k < 40 && spacing * gap > 10 * kMinGapPixels; ++k) spacing /= 10;
    for (int k = 0; k < 40 && spacing * gap <= kMinGapPixels; ++k) spacing *= 10;
    addPlaneLines(lines, box, across, spacing);
    return lines;
}

}  // namespace

void Raster::grid() {
    const bool perspective = viewport_.camera.kind == Camera::Kind::perspective;
    const GridLines lines =
        perspective ? groundGrid(viewport_, views_) : facingGrid(viewport_, views_);
    for (const std::vector<GridLine> *group : {&lines.fine, &lines.major, &lines.axes})
        for (const GridLine &line : *group) worldHairline(line.a, line.b, line.paint);
    // The origin: a small square where the axes meet, when it lies in front of the eye.
    double x, y;
    if (toWindow({0, 0, 0}, lw::kSystemWorld, &x, &y) && x > -2 && y > -2 && x < image.width + 2 &&
        y < image.height + 2)
        for (int py = floorToInt(y) - 1; py <= floorToInt(y) + 1; ++py)
            for (int px = floorToInt(x) - 1; px <= floorToInt(x) + 1; ++px)
                if (px >= 0 && py >= 0 && px < image.width && py < image.height)
                    memcpy(&image.rgba[(size_t(py) * image.width + px) * 4], kGridOrigin, 4);
}

// Projected as the calls' world points are; before that, a perspective camera's segment is cut
// where it passes the near plane (nearer points would land on the wrong side of the picture).
void Raster::worldHairline(Vec3 a, Vec3 b, const uint8_t paint[4]) {
    const Camera &camera = viewport_.camera;
    Vec3 window[2];
    views_.toWindow(0, a, &window[0]);
    views_.toWindow(0, b, &window[1]);
    if (camera.kind == Camera::Kind::perspective) {
        const double nearest = camera.nearPlane > kNearest ? camera.nearPlane : kNearest;
        double distance[2];
        for (int k = 0; k < 2; ++k)
            distance[k] = camera.nearPlane + window[k][2] * (camera.farPlane - camera.nearPlane);
        if (!(distance[0] >= nearest || distance[1] >= nearest)) return;
        for (int k = 0; k < 2; ++k) {
            if (distance[k] >= nearest) continue;
            Vec3 &cut = k == 0 ? a : b;
            const Vec3 &other = k == 0 ? b : a;
            const double t = (nearest - distance[k]) / (distance[1 - k] - distance[k]);
            for (int i = 0; i < 3; ++i) cut[i] += (other[i] - cut[i]) * t;
            views_.toWindow(0, cut, &window[k]);
        }
    }
    if (isfinite(window[0][0]) && isfinite(window[0][1]) && isfinite(window[1][0]) &&
        isfinite(window[1][1]))
        hairline(window[0][0], window[0][1], window[1][0], window[1][1], paint);
}

}  // namespace host_tool
