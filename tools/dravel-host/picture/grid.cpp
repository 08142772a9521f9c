// The ground grid, the world axes and the origin, as a modeller shows them behind what is drawn:
// a perspective view shows the ground (y = 0) out to kReach units each way; an orthographic view
// shows the world plane that faces it, across the whole view, its spacing a power of ten chosen
// for the zoom.
#include <math.h>
#include <string.h>

#include <algorithm>

#include "tools/dravel-host/picture/raster.h"

namespace host_tool {
namespace {

using standin::Camera;
using standin::Vec3;

constexpr int kReach = 10;           // perspective: lines every unit out to +-10
constexpr int kMajorEvery = 5;       // a brighter line every 5 lines
constexpr double kYAxisLength = 2;   // perspective: the y axis, a short segment up from the origin
constexpr double kMinGapPixels = 4;  // fine lines closer than this are left out
constexpr double kMaxGapPixels = 100;  // orthographic: fine lines further apart come in tenths
constexpr int64_t kMaxLines = 4096;    // per direction, whatever the camera
constexpr double kNearest = 1e-3;      // perspective: the nearest distance drawn, if near is 0

const uint8_t *const kAxisColour[3] = {kGridAxisX, kGridAxisY, kGridAxisZ};

struct GridLine {
    Vec3 a, b;
    const uint8_t *paint;
};

// The lines in the order they are painted: fine, then major, then the axes over them.
struct GridLines {
    std::vector<GridLine> fine, major, axes;
};

GridLines groundGrid() {
    GridLines lines;
    for (int i = -kReach; i <= kReach; ++i) {
        if (i == 0) continue;
        std::vector<GridLine> &to = i % kMajorEvery == 0 ? lines.major : lines.fine;
        const uint8_t *paint = i % kMajorEvery == 0 ? kGridMajor : kGridFine;
        to.push_back({{double(i), 0, -double(kReach)}, {double(i), 0, double(kReach)}, paint});
        to.push_back({{-double(kReach), 0, double(i)}, {double(kReach), 0, double(i)}, paint});
    }
    lines.axes = {{{-double(kReach), 0, 0}, {double(kReach), 0, 0}, kGridAxisX},
                  {{0, 0, -double(kReach)}, {0, 0, double(kReach)}, kGridAxisZ},
                  {{0, 0, 0}, {0, kYAxisLength, 0}, kGridAxisY}};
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
// through the origin, a major line, or (where they are far enough apart) a fine one.
void addPlaneLines(GridLines &lines, const PlaneBox &box, const int across[2], double spacing,
                   bool fine) {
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
            } else if (fine) {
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
    double spacing = 1;
    for (int k = 0; k < 12 && spacing * gap > kMaxGapPixels; ++k) spacing /= 10;
    for (int k = 0; k < 24 && kMajorEvery * spacing * gap < kMinGapPixels; ++k) spacing *= 10;
    addPlaneLines(lines, box, across, spacing, spacing * gap >= kMinGapPixels);
    return lines;
}

}  // namespace

void Raster::grid() {
    const bool perspective = viewport_.camera.kind == Camera::Kind::perspective;
    const GridLines lines = perspective ? groundGrid() : facingGrid(viewport_, views_);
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
