// dravel_bench: each module operation next to its floor, measured in one run, and the ratio.
//
//   dravel_bench [--module=PATH] [--out=FILE] [--rounds=N] [--batch-ms=N] [--slice-ms=N]
//                [--only=KEY]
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

// What the bodies of every pairing work on.
struct Bench {
    Rig &rig;
    Fixture &f;
    const lw::ViewportInfo *viewports;
    lw::CommandFunction *command;
};

// A pairing's two bodies, the module's case and its floor's (floors.cpp says why each is the
// least).
struct Bodies {
    Timer::Body module;
    Timer::Body floor;
};

Bodies createBodies(Bench &b, const Drawing *) {
    Rig &rig = b.rig;
    const size_t record = recordBytes(), bitmap = bitmapBlockBytes();
    return {[&rig](int64_t n) {
                quiet(rig, Services::real);
                for (int64_t k = 0; k < n; ++k) {
                    void *canvas = rig.handler.create();
                    keep(canvas);
                    rig.handler.destroy(canvas);
                }
            },
            [=](int64_t n) {
                for (int64_t k = 0; k < n; ++k) floorCreate(record, bitmap);
            }};
}

// The target holds the full canvas's bytes from the start (prepare), which each copy writes again.
Bodies copyBodies(Bench &b, const Drawing *) {
    Rig &rig = b.rig;
    Fixture &f = b.f;
    const size_t record = recordBytes();
    return {[&rig, &f](int64_t n) {
                quiet(rig, Services::real);
                for (int64_t k = 0; k < n; ++k) keep(rig.handler.copy(f.copyTarget, f.full.canvas));
            },
            [&f, record](int64_t n) {
                for (int64_t k = 0; k < n; ++k) floorCopy(f.copyTarget, f.full.canvas, record);
            }};
}

Bodies drawBodies(Bench &b, const Drawing *d) {
    Rig &rig = b.rig;
    const unsigned char *texels = b.f.texels;
    const lw::ViewportInfo *viewports = b.viewports;
    return {[&rig, d](int64_t n) {
                quiet(rig, Services::real);
                standin::DrawRecorder host(0, standin::DrawMode::silent);
                rig.tool.local.instance = d->canvas;
                for (int64_t k = 0; k < n; ++k) rig.tool.draw(host.access());
            },
            [&rig, d, viewports, texels](int64_t n) {
                quiet(rig, Services::real);
                standin::DrawRecorder host(0, standin::DrawMode::silent);
                for (int64_t k = 0; k < n; ++k)
                    floorDraw(*d->table, host.access(), viewports, texels);
            }};
}

Bodies freezeBodies(Bench &b, const Drawing *d) {
    Rig &rig = b.rig;
    const lw::ViewportInfo *viewports = b.viewports;
    lw::CommandFunction *command = b.command;
    return {[&rig, d](int64_t n) {
                quiet(rig, Services::inert);
                standin::HostControl *button = rig.freezeButton(d->canvas);
                for (int64_t k = 0; k < n; ++k) rig.host.panels.press(button);
            },
            [&rig, d, viewports, command](int64_t n) {
                quiet(rig, Services::inert);
                rig.host.attach(&rig.floorHelper());
                for (int64_t k = 0; k < n; ++k) floorFreeze(*d->table, command, viewports);
                rig.host.attach(&rig.module);
            }};
}

// A stored point can only follow another: each iteration draws one whole stroke, a press and
// 998 stored moves (the module's also has the reset and release that start it afresh).
Bodies storedMoveBodies(Bench &b, const Drawing *) {
    Rig &rig = b.rig;
    Fixture &f = b.f;
    const lw::ViewportInfo *viewports = b.viewports;
    return {[&rig, &f](int64_t n) {
                quiet(rig, Services::real);
                rig.tool.local.instance = f.pointer;
                for (int64_t k = 0; k < n; ++k) {
                    rig.tool.reset(f.stored.front());
                    rig.tool.down(f.stored.front());
                    for (size_t m = 1; m < f.stored.size(); ++m) rig.tool.move(f.stored[m]);
                    rig.tool.up(f.stored.back());
                }
            },
            [&rig, &f, viewports](int64_t n) {
                quiet(rig, Services::real);
                FloorStroke stroke{};
                for (int64_t k = 0; k < n; ++k) {
                    floorDown(&stroke, f.stored.front(), viewports);
                    for (size_t m = 1; m < f.stored.size(); ++m)
                        floorMove(&stroke, f.stored[m], viewports);
                    keep(stroke.count);
                }
            }};
}

Bodies droppedMoveBodies(Bench &b, const Drawing *) {
    Rig &rig = b.rig;
    Fixture &f = b.f;
    const lw::ViewportInfo *viewports = b.viewports;
    return {[&rig, &f](int64_t n) {
                quiet(rig, Services::real);
                rig.tool.local.instance = f.pointer;
                rig.tool.reset(f.press);
                rig.tool.down(f.press);
                for (int64_t k = 0; k < n; ++k) rig.tool.move(f.dropped);
                rig.tool.up(f.press);
            },
            [&rig, &f, viewports](int64_t n) {
                quiet(rig, Services::real);
                FloorStroke stroke{};
                floorDown(&stroke, f.press, viewports);
                for (int64_t k = 0; k < n; ++k) keep(floorMove(&stroke, f.dropped, viewports));
            }};
}

// One operation of the tables. One that works on a canvas runs on each canvas: the full one's
// is the main row, the others only show how the cost grows with the strokes.
struct Operation {
    const char *key;   // for --only, and in the records
    const char *name;  // as the tables name it
    double goal;
    bool onCanvases;
    double ops;  // operations per timed iteration
    Bodies (*bodies)(Bench &, const Drawing *);
};

const Operation kOperations[] = {
    {"create", "create + destroy of a canvas", kGoal, false, 1, createBodies},
    {"copy", "copy of a canvas", kCopyGoal, false, 1, copyBodies},
    {"draw", "draw of a full canvas (1000 strokes of 999 points)", kGoal, true, 1, drawBodies},
    {"freeze", "Freeze Frame of a full canvas", kGoal, true, 1, freezeBodies},
    {"move_stored", "pointer move, point stored", kGoal, false, kMaxStrokePoints - 1.0,
     storedMoveBodies},
    {"move_dropped", "pointer move, point dropped", kGoal, false, 1, droppedMoveBodies},
};

// A pairing as the timer knows it and as the results name it.
struct Registered {
    size_t index;
    Row row;
};

std::vector<Registered> registerAll(Bench &b, const std::string &only, Timer *timer) {
    const std::pair<const Drawing *, int32_t> canvases[] = {{&b.f.scaled[0], kScaleStrokes[0]},
                                                            {&b.f.scaled[1], kScaleStrokes[1]},
                                                            {&b.f.full, kMaxStrokes}};
    std::vector<Registered> rows;
    for (const Operation &op : kOperations) {
        if (!only.empty() && op.key != only) continue;
        for (const auto &[drawing, strokes] : canvases) {
            if (!op.onCanvases && drawing != &b.f.full) continue;
            const bool main = strokes == kMaxStrokes;
            Row row{op.key, op.name, op.onCanvases ? strokes : 0, op.ops, main ? op.goal : 0};
            Bodies bodies = op.bodies(b, drawing);
            rows.push_back({timer->pair(std::move(bodies.module), std::move(bodies.floor)), row});
        }
    }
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

// What the command line asks for.
struct Options {
    std::string modulePath = DRAVEL_MODULE_PATH;
    std::string outPath, summaryPath, only;
    std::vector<std::string> inputs;  // LABEL=RESULTS, for --summarise
    bool checkOnly = false;
    TimerSettings settings;
};

// The options that take a value, each "--name=VALUE".
struct Flag {
    const char *prefix;
    void (*set)(Options *, const char *value);
};

const Flag kFlags[] = {
    {"--module=", [](Options *o, const char *v) { o->modulePath = v; }},
    {"--out=", [](Options *o, const char *v) { o->outPath = v; }},
    {"--summarise=", [](Options *o, const char *v) { o->summaryPath = v; }},
    {"--rounds=", [](Options *o, const char *v) { o->settings.rounds = atoi(v); }},
    {"--batch-ms=", [](Options *o, const char *v) { o->settings.batchSeconds = atof(v) / 1000; }},
    {"--slice-ms=", [](Options *o, const char *v) { o->settings.sliceSeconds = atof(v) / 1000; }},
    {"--only=", [](Options *o, const char *v) { o->only = v; }},
};

bool setFlag(const char *arg, Options *options) {
    for (const Flag &flag : kFlags) {
        const size_t n = strlen(flag.prefix);
        if (strncmp(arg, flag.prefix, n) != 0) continue;
        flag.set(options, arg + n);
        return true;
    }
    return false;
}

// False, having said why, when the command line cannot be followed.
bool parse(int argc, char **argv, Options *options) {
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (setFlag(arg, options)) continue;
        if (strcmp(arg, "--check") == 0)
            options->checkOnly = true;
        else if (!options->summaryPath.empty() && strchr(arg, '='))
            options->inputs.push_back(arg);
        else {
            fprintf(stderr, "dravel_bench: unknown argument %s\n", arg);
            return false;
        }
    }
    const TimerSettings &s = options->settings;
    if (s.rounds < 1 || s.batchSeconds <= 0 || s.sliceSeconds <= 0) {
        fprintf(stderr, "dravel_bench: --rounds, --batch-ms and --slice-ms must be positive\n");
        return false;
    }
    return true;
}

int summariseRuns(const Options &options) {
    std::string error;
    if (summarise(options.inputs, options.summaryPath, &error)) return 0;
    fprintf(stderr, "dravel_bench: %s\n", error.c_str());
    return 1;
}

// Every pairing timed; the rows with their figures.
std::vector<Row> timeAll(Rig &rig, Fixture &fixture, const Options &options) {
    Bench b{rig, fixture, rig.viewports(), rig.command()};
    Timer timer(options.settings);
    std::vector<Registered> registered = registerAll(b, options.only, &timer);
    timer.run();
    std::vector<Row> rows;
    for (Registered &r : registered) {
        r.row.moduleNs = timer.moduleNanoseconds(r.index) / r.row.ops;
        r.row.floorNs = timer.floorNanoseconds(r.index) / r.row.ops;
        r.row.ratio = timer.ratio(r.index);
        rows.push_back(r.row);
    }
    return rows;
}

bool writeRecord(const Options &options, const std::vector<Row> &rows,
                 const std::vector<std::string> &memory) {
    if (options.outPath.empty()) return true;
    std::ofstream out(options.outPath);
    out << runRecord(rows, memory, options.settings);
    if (out) return true;
    fprintf(stderr, "dravel_bench: cannot write %s\n", options.outPath.c_str());
    return false;
}

// The module loaded, its floors checked, and unless only the check was asked for, every pairing
// timed and reported.
int measure(const Options &options) {
    Rig rig(options.modulePath);
    if (!rig.ok()) {
        fprintf(stderr, "dravel_bench: %s: %s\n", options.modulePath.c_str(), rig.status().c_str());
        return 1;
    }
    std::vector<std::string> memory;
#if DRAVEL_BENCH_MEMORY
    // First, while nothing large has been allocated or released in this process.
    if (!options.checkOnly) memory = memoryRows(measureMemory(rig));
    // From here on glibc maps every block of a canvas's sizes afresh, as the Windows heap does,
    // instead of raising its threshold after the first release and clearing heap blocks: else
    // whether a create pays for clearing 9 MB depends on what the heap held before.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
    Fixture fixture;
    if (!prepare(rig, &fixture)) {
        fprintf(stderr, "dravel_bench: could not set up the canvases\n");
        return 1;
    }
    int status = 0;
    if (!checkFloors(rig, fixture)) {
        status = 1;
    } else if (options.checkOnly) {
        printf("dravel_bench: every floor makes the module's calls\n");
    } else {
        const std::vector<Row> rows = timeAll(rig, fixture, options);
        printf("%s", runText(rows, options.settings).c_str());
        if (!writeRecord(options, rows, memory)) status = 1;
    }
    release(rig, &fixture);
    return status;
}

}  // namespace
}  // namespace bench

int main(int argc, char **argv) {
    // Under Wine stdout is a pipe: without this nothing would show until the end.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    bench::Options options;
    if (!bench::parse(argc, argv, &options)) return 2;
    if (!options.summaryPath.empty()) return bench::summariseRuns(options);
    return bench::measure(options);
}
