// What the host's picture of one viewport costs after a pointer move on a near-full canvas (999
// strokes of 999 points, and a 1000th being drawn), beside the module's own draw loop: the same
// draw slot handed a sink that does nothing but count. The host's share is the picture's time less
// the loop's. Also a picture painted from scratch (after a camera move). Native builds only; each
// figure is the median over the moves of the thread's processor time.
//
//   dravel_paint_bench [--strokes N] [--moves N]
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tools/dravel-host/engine/replay.h"

namespace {

using host_tool::Step;

double nowMs() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

constexpr int kWidth = 800, kHeight = 600, kMargin = 20;

// Steps of 11 and 13 pixels (just over the module's spacing), bouncing off the edges.
int bounce(int travelled, int span) {
    const int at = travelled % (2 * span);
    return at < span ? at : 2 * span - at;
}

standin::WindowPoint pointAt(int stroke, int j) {
    return {double(kMargin + bounce(stroke * 37 + j * 11, kWidth - 2 * kMargin)),
            double(kMargin + bounce(stroke * 53 + j * 13, kHeight - 2 * kMargin))};
}

}  // namespace

int main(int argc, char **argv) {
    int strokes = 999, moves = 30;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--strokes") strokes = atoi(argv[i + 1]);
        if (std::string(argv[i]) == "--moves") moves = atoi(argv[i + 1]);
    }
    const int points = 999;
    host_tool::Stepper stepper(
        DRAVEL_MODULE_PATH,
        {{"perspective", {kWidth, kHeight, standin::perspectiveViewport().camera}}});
    Step paint{};
    paint.kind = Step::Kind::paint;
    paint.on = true;
    stepper.apply(paint);
    for (int i = 0; i < strokes; ++i) {
        Step stroke{};
        stroke.kind = Step::Kind::stroke;
        for (int j = 0; j < points; ++j) stroke.points.push_back(pointAt(i, j));
        stepper.apply(stroke);
    }
    stepper.picture(0);
    stepper.pointer(0, Step::Pointer::down, pointAt(strokes, 0));
    stepper.picture(0);
    std::vector<double> loop, picture;
    for (int k = 1; k <= moves; ++k) {
        stepper.pointer(0, Step::Pointer::move, pointAt(strokes, k));
        const double t0 = nowMs();
        stepper.countStrokes();
        const double t1 = nowMs();
        stepper.picture(0);
        const double t2 = nowMs();
        loop.push_back(t1 - t0);
        picture.push_back(t2 - t1);
    }
    std::vector<double> scratch;
    for (int k = 0; k < 5; ++k) {
        Step camera{};
        camera.kind = Step::Kind::camera;
        camera.viewport = 0;
        camera.camera =
            standin::Camera::perspective({6, 4, 8.0 + k}, {0, 0, 0}, {0, 1, 0}, 60, 0.5, 50);
        stepper.apply(camera);
        const double t0 = nowMs();
        stepper.picture(0);
        scratch.push_back(nowMs() - t0);
    }
    printf("canvas: %d strokes of %d points and one being drawn, %d x %d\n", strokes, points,
           kWidth, kHeight);
    printf("module's draw loop into a counting sink: %.2f ms\n", median(loop));
    printf("picture after a move (draw + paint):     %.2f ms\n", median(picture));
    printf("host's share:                            %.2f ms\n", median(picture) - median(loop));
    printf("picture from scratch (camera moved):     %.2f ms\n", median(scratch));
    return 0;
}
