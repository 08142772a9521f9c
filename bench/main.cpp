// dravel_bench: each module operation next to its floor, measured in one run, and the ratio.
//
//   dravel_bench [--module=PATH] [--out=FILE] [--rounds=N] [--batch-ms=N] [--only=KEY]
//   dravel_bench --check [--module=PATH]
//   dravel_bench --summarise=FILE LABEL=RESULTS...
//
// The module file is the real module of this build (kesmo_dravel.so, or the DLL of the
// program's own width under Wine), loaded and driven through the stand-in host as the host
// drives it. A run prints its figures and, with --out, writes them as tab-separated lines for
// --summarise, which turns the results of several runs of each build into the tables of
// docs/performance.md (scripts/bench.sh does all of it). --check only checks that each floor makes
// exactly the module's calls; --only=draw (or create, copy, freeze, move_stored, move_dropped)
// times only that operation. Exits 1 when a floor does not make the module's calls.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <string>
#include <vector>

#include "bench/checks.h"
#include "bench/floors.h"
#include "bench/report.h"
#include "bench/rig.h"
#include "bench/timing.h"
#include "standin/draw_recorder.h"
#if DRAVEL_BENCH_MEMORY
#include <malloc.h>

#include "bench/memory.h"
#endif

namespace bench {
namespace {

constexpr double kGoal = 1.10;
constexpr double kCopyGoal = 1.05;
// The smaller canvases of the scaling rows; the full one has kMaxStrokes strokes.
constexpr int32_t kScaleStrokes[] = {10, 100};

// A painted canvas and the table of its strokes that the floors read.
struct Drawing {
    void *canvas = nullptr;
    StrokeTable *table = nullptr;
};

// What the benchmarks work on, all allocated before any large block has been released, so that
// the module's blocks and the floors' come from the allocator alike.
struct Fixture {
    Drawing full;                // 1000 strokes of 999 points, painting on
    Drawing scaled[2];           // kScaleStrokes strokes of 999 points
    void *copyTarget = nullptr;  // a canvas the full one is copied onto
    void *pointer = nullptr;     // a canvas for single pointer steps
    unsigned char *texels = nullptr;
    std::vector<lw::ToolEvent> stored;  // a press and 998 moves that all store
    lw::ToolEvent press{};
    lw::ToolEvent dropped{};  // a move within the spacing of press
};

bool draw(Rig &rig, Drawing *d, int32_t strokes) {
    d->canvas = rig.paintedCanvas();
    d->table = static_cast<StrokeTable *>(calloc(1, sizeof(StrokeTable)));
    if (!d->canvas || !d->table) return false;
    const std::vector<Stroke> all = canvasOf(strokes, kMaxStrokePoints);
    rig.record(d->canvas, all);
    rig.fill(d->table, all);
    return true;
}

bool prepare(Rig &rig, Fixture *f) {
    if (!draw(rig, &f->full, kMaxStrokes)) return false;
    for (int i = 0; i < 2; ++i)
        if (!draw(rig, &f->scaled[i], kScaleStrokes[i])) return false;
    f->copyTarget = rig.handler.create();
    f->pointer = rig.paintedCanvas();
    f->texels = static_cast<unsigned char *>(calloc(1, bitmapBlockBytes()));
    if (!f->copyTarget || !f->pointer || !f->texels) return false;

    // Every page of both canvases written once before anything is timed. From here on the
    // target holds the full canvas's bytes, which the copy floor writes again (below).
    rig.handler.copy(f->copyTarget, f->full.canvas);

    for (const standin::WindowPoint &at : diagonal(20, 20, kMaxStrokePoints))
        f->stored.push_back(rig.event(at));
    f->press = rig.event({100.5, 100.5});
    f->dropped = rig.event({105.5, 105.5});
    return true;
}

void release(Rig &rig, Fixture *f) {
    std::vector<Drawing> drawings = {f->full, f->scaled[0], f->scaled[1]};
    for (const Drawing &d : drawings) {
        rig.handler.destroy(d.canvas);
        free(d.table);
    }
    for (void *canvas : {f->copyTarget, f->pointer}) rig.handler.destroy(canvas);
    free(f->texels);
}

// Whether the viewports' and the scene's services answer with real math, or inert (a case that
// measures the module's own work alone).
enum class Services { real, inert };

// Each case sets the host up for itself: which services answer with real math.
void quiet(Rig &rig, Services services) {
    rig.host.viewports.inert = services == Services::inert;
    rig.host.scene.inert = services == Services::inert;
    rig.host.viewports.recording = false;
    rig.host.recordCommands = false;
}

// A pairing as the timer knows it and as the results name it.
struct Registered {
    size_t index;
    Row row;
};

std::vector<Registered> registerAll(Rig &rig, Fixture &f, const std::string &only, Timer *timer) {
    std::vector<Registered> rows;
    auto pair = [&](Row row, Timer::Body module, Timer::Body floor) {
        if (!only.empty() && row.key != only) return;
        rows.push_back({timer->pair(std::move(module), std::move(floor)), std::move(row)});
    };
    const size_t record = recordBytes();
    const size_t bitmap = bitmapBlockBytes();
    const lw::ViewportInfo *viewports = rig.viewports();
    lw::CommandFunction *command = rig.command();

    pair(
        {"create", "create + destroy of a canvas", 0, 1, kGoal},
        [&](int64_t n) {
            quiet(rig, Services::real);
            for (int64_t k = 0; k < n; ++k) {
                void *canvas = rig.handler.create();
                keep(canvas);
                rig.handler.destroy(canvas);
            }
        },
        [=](int64_t n) {
            for (int64_t k = 0; k < n; ++k) floorCreate(record, bitmap);
        });

    pair(
        {"copy", "copy of a canvas", 0, 1, kCopyGoal},
        [&](int64_t n) {
            quiet(rig, Services::real);
            for (int64_t k = 0; k < n; ++k) keep(rig.handler.copy(f.copyTarget, f.full.canvas));
        },
        [&, record](int64_t n) {
            for (int64_t k = 0; k < n; ++k) floorCopy(f.copyTarget, f.full.canvas, record);
        });

    // Draw and Freeze Frame of each canvas; the full one's are the main rows, the others only
    // show how the cost grows with the strokes.
    const Drawing *drawings[] = {&f.scaled[0], &f.scaled[1], &f.full};
    const int32_t strokes[] = {kScaleStrokes[0], kScaleStrokes[1], kMaxStrokes};
    for (int i = 0; i < 3; ++i) {
        const Drawing *d = drawings[i];
        const bool full = strokes[i] == kMaxStrokes;
        pair(
            {"draw", "draw of a full canvas (1000 strokes of 999 points)", strokes[i], 1,
             full ? kGoal : 0},
            [&, d](int64_t n) {
                quiet(rig, Services::real);
                standin::DrawRecorder host(0, standin::DrawMode::silent);
                rig.tool.local.instance = d->canvas;
                for (int64_t k = 0; k < n; ++k) rig.tool.draw(host.access());
            },
            [&, d, viewports](int64_t n) {
                quiet(rig, Services::real);
                standin::DrawRecorder host(0, standin::DrawMode::silent);
                for (int64_t k = 0; k < n; ++k)
                    floorDraw(*d->table, host.access(), viewports, f.texels);
            });
        pair(
            {"freeze", "Freeze Frame of a full canvas", strokes[i], 1, full ? kGoal : 0},
            [&, d](int64_t n) {
                quiet(rig, Services::inert);
                standin::HostControl *button = rig.freezeButton(d->canvas);
                for (int64_t k = 0; k < n; ++k) rig.host.panels.press(button);
            },
            [&, d, viewports, command](int64_t n) {
                quiet(rig, Services::inert);
                rig.host.attach(&rig.floorHelper());
                for (int64_t k = 0; k < n; ++k) floorFreeze(*d->table, command, viewports);
                rig.host.attach(&rig.module);
            });
    }

    // A stored point can only follow another: each iteration draws one whole stroke, a press and
    // 998 stored moves (the module's also has the reset and release that start it afresh).
    const double moves = static_cast<double>(kMaxStrokePoints - 1);
    pair(
        {"move_stored", "pointer move, point stored", 0, moves, kGoal},
        [&](int64_t n) {
            quiet(rig, Services::real);
            rig.tool.local.instance = f.pointer;
            for (int64_t k = 0; k < n; ++k) {
                rig.tool.reset(f.stored.front());
                rig.tool.down(f.stored.front());
                for (size_t m = 1; m < f.stored.size(); ++m) rig.tool.move(f.stored[m]);
                rig.tool.up(f.stored.back());
            }
        },
        [&, viewports](int64_t n) {
            quiet(rig, Services::real);
            FloorStroke stroke{};
            for (int64_t k = 0; k < n; ++k) {
                floorDown(&stroke, f.stored.front(), viewports);
                for (size_t m = 1; m < f.stored.size(); ++m)
                    floorMove(&stroke, f.stored[m], viewports);
                keep(stroke.count);
            }
        });

    pair(
        {"move_dropped", "pointer move, point dropped", 0, 1, kGoal},
        [&](int64_t n) {
            quiet(rig, Services::real);
            rig.tool.local.instance = f.pointer;
            rig.tool.reset(f.press);
            rig.tool.down(f.press);
            for (int64_t k = 0; k < n; ++k) rig.tool.move(f.dropped);
            rig.tool.up(f.press);
        },
        [&, viewports](int64_t n) {
            quiet(rig, Services::real);
            FloorStroke stroke{};
            floorDown(&stroke, f.press, viewports);
            for (int64_t k = 0; k < n; ++k) keep(floorMove(&stroke, f.dropped, viewports));
        });
    return rows;
}

bool checkFloors(Rig &rig, Fixture &f) {
    bool ok = true;
    for (const std::string &difference :
         {checkDrawFloor(rig, f.full.canvas, *f.full.table, f.texels),
          checkDrawFloor(rig, f.scaled[0].canvas, *f.scaled[0].table, f.texels),
          checkFreezeFloor(rig),
          checkPointerFloors(rig, f.pointer, f.stored, f.press, f.dropped)}) {
        if (difference.empty()) continue;
        fprintf(stderr, "dravel_bench: a floor does not make the module's calls: %s\n",
                difference.c_str());
        ok = false;
    }
    return ok;
}

const char *valueOf(const char *arg, const char *flag) {
    const size_t n = strlen(flag);
    return strncmp(arg, flag, n) == 0 ? arg + n : nullptr;
}

}  // namespace
}  // namespace bench

int main(int argc, char **argv) {
    // Under Wine stdout is a pipe: without this nothing would show until the end.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string modulePath = DRAVEL_MODULE_PATH;
    std::string outPath, summaryPath, only;
    std::vector<std::string> inputs;
    bool checkOnly = false;
    bench::TimerSettings settings;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (const char *v = bench::valueOf(arg, "--module="))
            modulePath = v;
        else if (const char *v = bench::valueOf(arg, "--out="))
            outPath = v;
        else if (const char *v = bench::valueOf(arg, "--summarise="))
            summaryPath = v;
        else if (const char *v = bench::valueOf(arg, "--rounds="))
            settings.rounds = atoi(v);
        else if (const char *v = bench::valueOf(arg, "--batch-ms="))
            settings.batchSeconds = atof(v) / 1000;
        else if (const char *v = bench::valueOf(arg, "--only="))
            only = v;
        else if (strcmp(arg, "--check") == 0)
            checkOnly = true;
        else if (!summaryPath.empty() && strchr(arg, '='))
            inputs.push_back(arg);
        else {
            fprintf(stderr, "dravel_bench: unknown argument %s\n", arg);
            return 2;
        }
    }
    if (settings.rounds < 1 || settings.batchSeconds <= 0) {
        fprintf(stderr, "dravel_bench: --rounds and --batch-ms must be positive\n");
        return 2;
    }
    if (!summaryPath.empty()) {
        std::string error;
        if (!bench::summarise(inputs, summaryPath, &error)) {
            fprintf(stderr, "dravel_bench: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }

    bench::Rig rig(modulePath);
    if (!rig.ok()) {
        fprintf(stderr, "dravel_bench: %s: %s\n", modulePath.c_str(), rig.status().c_str());
        return 1;
    }
    std::vector<std::string> memory;
#if DRAVEL_BENCH_MEMORY
    // First, while nothing large has been allocated or released in this process.
    if (!checkOnly) memory = bench::memoryRows(bench::measureMemory(rig));
#endif

#if DRAVEL_BENCH_MEMORY
    // From here on glibc maps every block of a canvas's sizes afresh, as the Windows heap does,
    // instead of raising its threshold after the first release and clearing heap blocks: else
    // whether a create pays for clearing 9 MB depends on what the heap held before.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
    bench::Fixture fixture;
    if (!bench::prepare(rig, &fixture)) {
        fprintf(stderr, "dravel_bench: could not set up the canvases\n");
        return 1;
    }
    if (!bench::checkFloors(rig, fixture)) return 1;
    if (checkOnly) {
        printf("dravel_bench: every floor makes the module's calls\n");
        bench::release(rig, &fixture);
        return 0;
    }

    bench::Timer timer(settings);
    std::vector<bench::Registered> registered = bench::registerAll(rig, fixture, only, &timer);
    timer.run();
    std::vector<bench::Row> rows;
    for (bench::Registered &r : registered) {
        r.row.moduleNs = timer.moduleNanoseconds(r.index) / r.row.ops;
        r.row.floorNs = timer.floorNanoseconds(r.index) / r.row.ops;
        r.row.ratio = timer.ratio(r.index);
        rows.push_back(r.row);
    }
    printf("%s", bench::runText(rows, settings).c_str());
    if (!outPath.empty()) {
        std::ofstream out(outPath);
        out << bench::runRecord(rows, memory, settings);
        if (!out) {
            fprintf(stderr, "dravel_bench: cannot write %s\n", outPath.c_str());
            return 1;
        }
    }
    bench::release(rig, &fixture);
    return 0;
}
