// What the host's picture of one viewport costs on a near-full canvas (999 strokes of 999 points),
// beside the module's own draw loop (the same draw slot handed a sink that does nothing but
// count). The host's share of a picture is its time less the loop's. The cases:
//
//   after a move      a 1000th stroke being drawn: one segment more than the last picture
//   fresh             the camera moved: every call painted from the start
//   frozen fresh      the same after Freeze Frame: the scene's mesh (a polygon for each pair of
//                     neighbouring points) under the strokes, through a moved camera
//   orbit step        the frozen canvas again, the camera turned a little about its target
//   undo to a mark    a stroke drawn, then taken back (the canvas as it was before it)
//
// Each figure is the median over its repetitions, on the steady clock, so that the Windows builds
// under Wine measure alike. The canvas is held to the module's copy when an undo restores it.
//
//   dravel_paint_bench [--strokes N] [--moves N] [--png PREFIX]
//
// With --png, the last fresh picture and the last orbit step's go to PREFIX-fresh.png and
// PREFIX-orbit.png, to look at.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "tools/dravel-host/engine/replay.h"

namespace {

using host_tool::Step;

double nowMs() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The median time of body over its runs, each run after prepare (untimed).
double timed(int runs, const std::function<void(int)> &prepare, const std::function<void()> &body) {
    std::vector<double> times;
    for (int k = 0; k < runs; ++k) {
        prepare(k);
        const double t0 = nowMs();
        body();
        times.push_back(nowMs() - t0);
    }
    return median(times);
}

constexpr int kWidth = 800, kHeight = 600, kMargin = 20, kPoints = 999;
constexpr int kFreshRuns = 7;
constexpr double kOrbitStepDegrees = 2;
constexpr double kPi = 3.14159265358979323846;

// Steps of 11 and 13 pixels (just over the module's spacing), bouncing off the edges.
int bounce(int travelled, int span) {
    const int at = travelled % (2 * span);
    return at < span ? at : 2 * span - at;
}

standin::WindowPoint pointAt(int stroke, int j) {
    return {double(kMargin + bounce(stroke * 37 + j * 11, kWidth - 2 * kMargin)),
            double(kMargin + bounce(stroke * 53 + j * 13, kHeight - 2 * kMargin))};
}

Step strokeStep(int stroke, int points) {
    Step step{};
    step.kind = Step::Kind::stroke;
    for (int j = 0; j < points; ++j) step.points.push_back(pointAt(stroke, j));
    return step;
}

Step cameraStep(const standin::Camera &camera) {
    Step step{};
    step.kind = Step::Kind::camera;
    step.viewport = 0;
    step.camera = camera;
    return step;
}

// The bench's camera turned by degrees about the vertical through its target.
standin::Camera orbit(const standin::Camera &from, double degrees) {
    standin::Camera camera = from;
    const double a = degrees * kPi / 180, c = cos(a), s = sin(a);
    const double x = from.eye[0] - from.target[0], z = from.eye[2] - from.target[2];
    camera.eye[0] = from.target[0] + c * x + s * z;
    camera.eye[2] = from.target[2] - s * x + c * z;
    return camera;
}

}  // namespace

int main(int argc, char **argv) {
    int strokes = 999, moves = 30;
    std::string png;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--png") png = argv[i + 1];
        if (std::string(argv[i]) == "--strokes") strokes = atoi(argv[i + 1]);
        if (std::string(argv[i]) == "--moves") moves = atoi(argv[i + 1]);
    }
    const standin::Camera home = standin::perspectiveViewport().camera;
    host_tool::Stepper stepper(DRAVEL_MODULE_PATH, {{"perspective", {kWidth, kHeight, home}}});
    Step paint{};
    paint.kind = Step::Kind::paint;
    paint.on = true;
    stepper.apply(paint);
    for (int i = 0; i < strokes; ++i) stepper.apply(strokeStep(i, kPoints));
    stepper.picture(0);
    auto before = stepper.snapshot();  // for the undo

    // After a move: the loop alone, then the loop with the picture.
    stepper.pointer(0, Step::Pointer::down, pointAt(strokes, 0));
    stepper.picture(0);
    std::vector<double> loop, move;
    for (int k = 1; k <= moves; ++k) {
        stepper.pointer(0, Step::Pointer::move, pointAt(strokes, k));
        const double t0 = nowMs();
        stepper.countStrokes();
        const double t1 = nowMs();
        stepper.picture(0);
        const double t2 = nowMs();
        loop.push_back(t1 - t0);
        move.push_back(t2 - t1);
    }
    stepper.pointer(0, Step::Pointer::up, pointAt(strokes, moves));

    // Undo to a mark: the canvas before the stroke just drawn; then drawn again and taken back.
    stepper.picture(0);
    const double undo = timed(
        kFreshRuns,
        [&](int k) {
            if (k > 0) {
                stepper.apply(strokeStep(strokes + k, kPoints));
                stepper.picture(0);
            }
            stepper.restore(*before);
        },
        [&] { stepper.picture(0); });

    const double fresh = timed(
        kFreshRuns,
        [&](int k) {
            stepper.apply(cameraStep(
                standin::Camera::perspective({6, 4, 8.0 + k}, {0, 0, 0}, {0, 1, 0}, 60, 0.5, 50)));
        },
        [&] { stepper.picture(0); });
    auto save = [&](const char *name) {
        if (png.empty()) return;
        const std::string bytes = host_tool::encodePng(stepper.picture(0));
        FILE *f = fopen((png + "-" + name + ".png").c_str(), "wb");
        if (f) fwrite(bytes.data(), 1, bytes.size(), f), fclose(f);
    };
    save("fresh");

    // Frozen: the strokes' mesh in the scene, seen first through the camera they were drawn in.
    stepper.apply(cameraStep(home));
    Step freeze{};
    freeze.kind = Step::Kind::freeze;
    stepper.apply(freeze);
    size_t meshPoints = 0;
    for (const standin::SceneObject &o : stepper.session().host.scene.objects)
        meshPoints += o.points.size();
    const double frozen = timed(
        kFreshRuns, [&](int k) { stepper.apply(cameraStep(orbit(home, 10.0 * (k + 1)))); },
        [&] { stepper.picture(0); });
    stepper.apply(cameraStep(home));
    stepper.picture(0);
    const double orbitStep = timed(
        kFreshRuns,
        [&](int k) { stepper.apply(cameraStep(orbit(home, kOrbitStepDegrees * (k + 1)))); },
        [&] { stepper.picture(0); });
    save("orbit");

    printf("canvas: %d strokes of %d points, %d x %d; frozen: %zu mesh points\n", strokes, kPoints,
           kWidth, kHeight, meshPoints);
    printf("module's draw loop into a counting sink: %8.2f ms\n", median(loop));
    printf("picture after a move (draw + paint):     %8.2f ms\n", median(move));
    printf("host's share:                            %8.2f ms\n", median(move) - median(loop));
    printf("picture fresh (camera moved):            %8.2f ms\n", fresh);
    printf("picture of the frozen canvas, fresh:     %8.2f ms\n", frozen);
    printf("picture of the frozen canvas, orbit step:%8.2f ms\n", orbitStep);
    printf("picture after an undo to a mark:         %8.2f ms\n", undo);
    fflush(stdout);
    return 0;
}
