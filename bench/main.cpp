// dravel_bench: each module operation next to its floor, measured in one run, and the ratio.
//
//   dravel_bench [--dravel_module=PATH] [--dravel_markdown=FILE] [benchmark flags...]
//
// The module file is the real kesmo_dravel.so, loaded and driven through the stand-in host as
// the host drives it. Results go to the console; --dravel_markdown also writes the tables that
// scripts/bench.sh puts into the README. Exits 1 when a floor does not make the module's calls.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/checks.h"
#include "bench/floors.h"
#include "bench/memory.h"
#include "bench/report.h"
#include "bench/rig.h"
#include "standin/draw_recorder.h"

namespace bench {
namespace {

constexpr double kGoal = 1.10;
constexpr double kCopyGoal = 1.05;
constexpr int32_t kTexelBytes = 512 * 512 * 4;

// Unless the command line says otherwise: interleaved repetitions, short enough that the whole
// suite takes well under a minute.
const char *const kDefaultFlags[] = {
    "--benchmark_repetitions=9",
    "--benchmark_min_time=0.1",
    "--benchmark_min_warmup_time=0.05",
    "--benchmark_enable_random_interleaving=true",
};

// What the benchmarks work on, all allocated before any large block has been released, so that
// the module's blocks and the floors' come from the allocator alike.
struct Fixture {
    void *full = nullptr;        // 1000 strokes of 999 points, painting on
    void *copyTarget = nullptr;  // a canvas the full one is copied onto
    void *pointer = nullptr;     // a canvas for single pointer steps
    StrokeTable *table = nullptr;  // the full canvas's strokes, for the floors
    unsigned char *texels = nullptr;
    void *copySource = nullptr;  // the copy floor's two warm blocks
    void *copyDestination = nullptr;
    std::vector<lw::ToolEvent> stored;  // a press and 998 moves that all store
    lw::ToolEvent press{};
    lw::ToolEvent dropped{};  // a move within the spacing of press
};

bool prepare(Rig &rig, Fixture *f) {
    f->full = rig.paintedCanvas();
    f->copyTarget = rig.handler.create();
    f->pointer = rig.paintedCanvas();
    f->table = static_cast<StrokeTable *>(calloc(1, sizeof(StrokeTable)));
    f->texels = static_cast<unsigned char *>(calloc(1, kTexelBytes));
    f->copySource = calloc(1, recordBytes());
    f->copyDestination = calloc(1, recordBytes());
    if (!f->full || !f->copyTarget || !f->pointer || !f->table || !f->texels || !f->copySource ||
        !f->copyDestination)
        return false;

    const std::vector<Stroke> strokes = canvasOf(kStrokeSlots, kFullStrokePoints);
    rig.record(f->full, strokes);
    rig.fill(f->table, strokes);
    // Warm: every page of both copies written once before anything is timed.
    rig.handler.copy(f->copyTarget, f->full);
    memset(f->copySource, 1, recordBytes());
    memcpy(f->copyDestination, f->copySource, recordBytes());

    for (const standin::WindowPoint &at : diagonal(20, 20, kFullStrokePoints))
        f->stored.push_back(rig.event(at));
    f->press = rig.event({100.5, 100.5});
    f->dropped = rig.event({105.5, 105.5});
    return true;
}

void release(Rig &rig, Fixture *f) {
    for (void *canvas : {f->full, f->copyTarget, f->pointer}) rig.handler.destroy(canvas);
    for (void *block : {static_cast<void *>(f->table), static_cast<void *>(f->texels), f->copySource,
                        f->copyDestination})
        free(block);
}

// Each benchmark sets the host up for itself: which services answer with real math.
void quiet(Rig &rig, bool inertViewports, bool inertScene) {
    rig.host.viewports.inert = inertViewports;
    rig.host.scene.inert = inertScene;
    rig.host.viewports.recording = false;
    rig.host.recordCommands = false;
}

void registerAll(Rig &rig, Fixture &f, std::vector<Pairing> *pairings) {
    auto pair = [&](const char *operation, const char *name, double ops, double goal, auto module,
                    auto floor) {
        const std::string moduleName = std::string(name) + "/module";
        const std::string floorName = std::string(name) + "/floor";
        benchmark::RegisterBenchmark(moduleName.c_str(), module);
        benchmark::RegisterBenchmark(floorName.c_str(), floor);
        pairings->push_back({operation, moduleName, floorName, ops, goal});
    };
    const size_t record = recordBytes();
    const size_t bitmap = bitmapBlockBytes();
    const lw::ViewportInfo *viewports = rig.viewports();
    lw::CommandFunction *command = rig.command();

    pair("create + destroy of a canvas", "create_destroy", 1, kGoal,
         [&](benchmark::State &state) {
             quiet(rig, false, false);
             for (auto _ : state) {
                 void *canvas = rig.handler.create();
                 benchmark::DoNotOptimize(canvas);
                 rig.handler.destroy(canvas);
             }
         },
         [=](benchmark::State &state) {
             for (auto _ : state) {
                 void *canvas = calloc(1, record);
                 void *block = calloc(1, bitmap);
                 benchmark::DoNotOptimize(canvas);
                 benchmark::DoNotOptimize(block);
                 free(block);
                 free(canvas);
             }
         });

    pair("copy of a canvas", "copy", 1, kCopyGoal,
         [&](benchmark::State &state) {
             quiet(rig, false, false);
             for (auto _ : state) benchmark::DoNotOptimize(rig.handler.copy(f.copyTarget, f.full));
         },
         [&, record](benchmark::State &state) {
             for (auto _ : state) {
                 memcpy(f.copyDestination, f.copySource, record);
                 benchmark::ClobberMemory();
             }
         });

    pair("draw of a full canvas (1000 strokes of 999 points)", "draw_full", 1, kGoal,
         [&](benchmark::State &state) {
             quiet(rig, false, false);
             standin::DrawRecorder host(0, standin::DrawMode::silent);
             rig.tool.local.instance = f.full;
             for (auto _ : state) rig.tool.draw(host.access());
         },
         [&, viewports](benchmark::State &state) {
             quiet(rig, false, false);
             standin::DrawRecorder host(0, standin::DrawMode::silent);
             for (auto _ : state) floorDraw(*f.table, host.access(), viewports, f.texels);
         });

    pair("Freeze Frame of a full canvas", "freeze_full", 1, kGoal,
         [&](benchmark::State &state) {
             quiet(rig, true, true);
             standin::HostControl *button = rig.freezeButton(f.full);
             for (auto _ : state) rig.host.panels.press(button);
         },
         [&, viewports, command](benchmark::State &state) {
             quiet(rig, true, true);
             rig.host.attach(&rig.floorHelper());
             for (auto _ : state) floorFreeze(*f.table, command, viewports);
             rig.host.attach(&rig.module);
         });

    // A stored point can only follow another: each iteration draws one whole stroke, a press and
    // 998 stored moves (the module's also has the reset and release that start it afresh).
    const double moves = static_cast<double>(kFullStrokePoints - 1);
    pair("pointer move, point stored", "move_stored", moves, kGoal,
         [&](benchmark::State &state) {
             quiet(rig, false, false);
             rig.tool.local.instance = f.pointer;
             for (auto _ : state) {
                 rig.tool.reset(f.stored.front());
                 rig.tool.down(f.stored.front());
                 for (size_t k = 1; k < f.stored.size(); ++k) rig.tool.move(f.stored[k]);
                 rig.tool.up(f.stored.back());
             }
         },
         [&, viewports](benchmark::State &state) {
             quiet(rig, false, false);
             FloorStroke stroke{};
             for (auto _ : state) {
                 floorDown(&stroke, f.stored.front(), viewports);
                 for (size_t k = 1; k < f.stored.size(); ++k) floorMove(&stroke, f.stored[k], viewports);
                 benchmark::DoNotOptimize(stroke.count);
             }
         });

    pair("pointer move, point dropped", "move_dropped", 1, kGoal,
         [&](benchmark::State &state) {
             quiet(rig, false, false);
             rig.tool.local.instance = f.pointer;
             rig.tool.reset(f.press);
             rig.tool.down(f.press);
             for (auto _ : state) rig.tool.move(f.dropped);
             rig.tool.up(f.press);
         },
         [&, viewports](benchmark::State &state) {
             quiet(rig, false, false);
             FloorStroke stroke{};
             floorDown(&stroke, f.press, viewports);
             for (auto _ : state) benchmark::DoNotOptimize(floorMove(&stroke, f.dropped, viewports));
         });
}

}  // namespace
}  // namespace bench

int main(int argc, char **argv) {
    std::string modulePath = DRAVEL_MODULE_PATH;
    std::string markdownPath;
    std::vector<char *> args = {argv[0]};
    std::vector<std::string> defaults(std::begin(bench::kDefaultFlags), std::end(bench::kDefaultFlags));
    for (std::string &flag : defaults) args.push_back(flag.data());
    for (int i = 1; i < argc; ++i) {
        if (strncmp(argv[i], "--dravel_module=", 16) == 0) modulePath = argv[i] + 16;
        else if (strncmp(argv[i], "--dravel_markdown=", 18) == 0) markdownPath = argv[i] + 18;
        else args.push_back(argv[i]);
    }
    // The last of each flag wins, as the library reads them.
    std::string repetitions, minTime;
    for (const char *arg : args) {
        if (strncmp(arg, "--benchmark_repetitions=", 24) == 0) repetitions = arg + 24;
        if (strncmp(arg, "--benchmark_min_time=", 21) == 0) minTime = arg + 21;
    }
    const std::string settings = "Each time is the fastest of " + repetitions +
                                 " interleaved repetitions of at least " + minTime + " s.";

    bench::Rig rig(modulePath);
    if (!rig.ok()) {
        fprintf(stderr, "dravel_bench: %s: %s\n", modulePath.c_str(), rig.status().c_str());
        return 1;
    }
    // First, while nothing large has been allocated or released in this process.
    bench::MemoryFigures memory = bench::measureMemory(rig);

    bench::Fixture fixture;
    if (!bench::prepare(rig, &fixture)) {
        fprintf(stderr, "dravel_bench: could not set up the canvases\n");
        return 1;
    }
    for (const std::string &difference :
         {bench::checkDrawFloor(rig, fixture.full, *fixture.table, fixture.texels),
          bench::checkFreezeFloor(rig),
          bench::checkPointerFloors(rig, fixture.pointer, fixture.stored, fixture.press,
                                    fixture.dropped)}) {
        if (difference.empty()) continue;
        fprintf(stderr, "dravel_bench: a floor does not make the module's calls: %s\n",
                difference.c_str());
        return 1;
    }

    std::vector<bench::Pairing> pairings;
    bench::registerAll(rig, fixture, &pairings);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    bench::Collector results(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_ColorTabular
                                                   : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&results);
    benchmark::Shutdown();

    std::vector<std::string> missed;
    const std::string tables = bench::markdown({pairings, &results, memory, settings}, &missed);
    printf("\n%s", tables.c_str());
    for (const std::string &operation : missed) printf("missed its goal: %s\n", operation.c_str());
    if (!markdownPath.empty()) std::ofstream(markdownPath) << tables;
    bench::release(rig, &fixture);
    return 0;
}
