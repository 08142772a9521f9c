// What a pointer move costs `dravel-host serve` at 800 x 600, measured as the page makes it: the
// POST /api/pointer move (the module's move slot and the journal written whole) and the GET of
// the viewport's PNG after it (the draw slot, the painting and the encoding), handed straight to
// the server's request handler, without the network. Canvases: empty, 100 strokes of 100 points,
// and full (1000 strokes of 999 points), each drawn by the session's steps before the timing.
// Each figure is the median over the moves of the thread's processor time.
//
//   dravel_live_bench [--journal FILE] [--only N]   prints a Markdown table (of case N alone)
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/dravel-host/commands/serve.h"
#include "tools/dravel-host/http/http.h"
#include "tools/dravel-host/process/guard.h"
#include "tools/dravel-host/session/session_file.h"

namespace {

using host_tool::Step;
// The server thread's own processor time: the machine's other work does not count, as it would
// in wall-clock time on a shared machine.
struct Clock {
    using duration = std::chrono::nanoseconds;
    static duration now() {
        timespec t;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    }
};

constexpr int kWidth = 800, kHeight = 600;
constexpr int kMarginPixels = 20;
constexpr int kStepX = 11, kStepY = 13;
constexpr int kRedraws = 10;  // more than the module's 10-pixel spacing on both axes

struct Case {
    const char *name;
    int strokes, points, moves;
    double goalMs;  // per move and its picture
};

// A hand's stroke: steps of 11 and 13 pixels (just over the module's spacing), bouncing off the
// viewport's edges, each stroke starting elsewhere.
int bounce(int travelled, int span) {
    const int at = travelled % (2 * span);
    return at < span ? at : 2 * span - at;
}

standin::WindowPoint pointAt(int stroke, int j) {
    const int spanX = kWidth - 2 * kMarginPixels, spanY = kHeight - 2 * kMarginPixels;
    return {double(kMarginPixels + bounce(stroke * 37 + j * kStepX, spanX)),
            double(kMarginPixels + bounce(stroke * 53 + j * kStepY, spanY))};
}

host_tool::SessionFile canvas(const Case &c) {
    host_tool::SessionFile s;
    s.viewports = {{"perspective", {kWidth, kHeight, standin::perspectiveViewport().camera}}};
    Step paint{};
    paint.kind = Step::Kind::control;
    paint.label = "Paint";
    paint.hasValue = true;
    paint.value = 1;
    s.steps.push_back(paint);
    for (int i = 0; i < c.strokes; ++i) {
        Step stroke{};
        stroke.kind = Step::Kind::stroke;
        for (int j = 0; j < c.points; ++j) stroke.points.push_back(pointAt(i, j));
        s.steps.push_back(stroke);
    }
    return s;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
    std::string journal =
        (std::filesystem::temp_directory_path() / "dravel-live-bench.json").string();
    int only = -1;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--journal") journal = argv[i + 1];
        if (std::string(argv[i]) == "--only") only = atoi(argv[i + 1]);
    }
    // As serve runs: every call of the module guarded and timed.
    host_tool::guard::install(30);
    const Case cases[] = {
        {"empty canvas", 0, 0, 200, 8},
        {"100 strokes of 100 points", 100, 100, 200, 8},
        {"full canvas (1000 strokes of 999 points)", 1000, 999, 10, 250},
    };
    printf(
        "| canvas | move (ms) | picture (ms) | PNG bytes | move + picture (ms) | goal (ms) | met "
        "| picture after a camera move (ms) |\n"
        "|---|---:|---:|---:|---:|---:|---|---:|\n");
    for (const Case &c : cases) {
        if (only >= 0 && &c != &cases[only]) continue;
        host_tool::Live live(DRAVEL_MODULE_PATH, canvas(c), journal);
        auto post = [&](const std::string &body) {
            return live.handle({"POST", "/api/pointer", "", "application/json", body});
        };
        // The stroke being drawn: a new one on the empty and the partly drawn canvas; on the
        // full one the module keeps no more, and the move redraws what there is.
        post(R"({"viewport": 0, "action": "down", "x": 400, "y": 300})");
        std::vector<double> moves, pictures;
        size_t bytes = 0;
        for (int k = 1; k <= c.moves; ++k) {
            const standin::WindowPoint p = pointAt(c.strokes, k);
            const std::string body = R"({"viewport": 0, "action": "move", "x": )" +
                                     std::to_string(p.x) + R"(, "y": )" + std::to_string(p.y) + "}";
            const auto t0 = Clock::now();
            host_tool::http::Response moved = post(body);
            const auto t1 = Clock::now();
            host_tool::http::Response png = live.handle({"GET", "/api/viewport/0.png", "", "", ""});
            const auto t2 = Clock::now();
            if (moved.status != 200 || png.status != 200) {
                fprintf(stderr, "dravel_live_bench: %s: %d %d\n", c.name, moved.status, png.status);
                return 1;
            }
            moves.push_back(ms(t1 - t0));
            pictures.push_back(ms(t2 - t1));
            bytes = png.body.size();
        }
        // A picture that cannot start from the last one: the camera moved.
        std::vector<double> redraws;
        for (int k = 0; k < std::min(c.moves, kRedraws); ++k) {
            const std::string camera =
                R"({"viewport": 0, "camera": {"kind": "perspective", "eye": [6, 4, )" +
                std::to_string(8 + k) +
                R"(], "target": [0, 0, 0], "fov": 60, "near": 0.5, "far": 50}})";
            live.handle({"POST", "/api/camera", "", "application/json", camera});
            const auto t0 = Clock::now();
            live.handle({"GET", "/api/viewport/0.png", "", "", ""});
            redraws.push_back(ms(Clock::now() - t0));
        }
        const double total = median(moves) + median(pictures);
        printf("| %s | %.2f | %.2f | %zu | %.2f | %.0f | %s | %.2f |\n", c.name, median(moves),
               median(pictures), bytes, total, c.goalMs, total <= c.goalMs ? "yes" : "no",
               median(redraws));
    }
    std::filesystem::remove(journal);
    return 0;
}
