#include "bench/memory.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench/report.h"
#include "bench/timing.h"

namespace bench {
namespace {

constexpr double kMemoryGoalKiB = 64.0;

std::string kib(double value) { return value < 0 ? "failed" : grouped(value) + " KiB"; }

// Resident KiB of this process. smaps_rollup walks the page tables; statm's figure comes from
// per-CPU counters and may lag by dozens of pages.
long residentKiB() {
    FILE *rollup = fopen("/proc/self/smaps_rollup", "r");
    if (!rollup) return -1;
    char line[256];
    long kib = -1;
    while (fgets(line, sizeof line, rollup))
        if (strncmp(line, "Rss:", 4) == 0 && sscanf(line + 4, "%ld", &kib) != 1) kib = -1;
    fclose(rollup);
    return kib;
}

// The floor of create: the same two zero-filled blocks, never touched. Kept, as a canvas is.
void allocationFloor() {
    void *record = calloc(1, recordBytes());
    void *bitmap = calloc(1, bitmapBlockBytes());
    keep(record);
    keep(bitmap);
}

// One canvas made and released; twice leaves the allocator as a long-running host has it.
void releaseOneCanvas(Rig &rig) { rig.handler.destroy(rig.handler.create()); }

void releaseOneFloor() {
    void *record = calloc(1, recordBytes());
    void *bitmap = calloc(1, bitmapBlockBytes());
    keep(record);
    keep(bitmap);
    free(bitmap);
    free(record);
}

}  // namespace

double residentGrowthKiB(const std::function<void()> &prepare, const std::function<void()> &run) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return -1;
    fflush(nullptr);
    pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        close(pipeEnds[0]);
        prepare();
        // A forked child faults in every page of program code it runs: the reading itself runs
        // once first, so that only run's pages are counted.
        residentKiB();
        long before = residentKiB();
        run();
        long after = residentKiB();
        double kib = before < 0 || after < 0 ? -1.0 : double(after - before);
        ssize_t written = write(pipeEnds[1], &kib, sizeof kib);
        _exit(written == sizeof kib ? 0 : 1);
    }
    close(pipeEnds[1]);
    double kib = -1;
    if (read(pipeEnds[0], &kib, sizeof kib) != sizeof kib) kib = -1;
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? kib : -1;
}

MemoryFigures measureMemory(Rig &rig) {
    // Each run is preceded by one unmeasured run of the same code, so that faulting in the
    // program's own code and data is not counted as the canvas's.
    const auto newCanvas = [&] { keep(rig.handler.create()); };
    const auto twiceReleased = [&] {
        releaseOneCanvas(rig);
        releaseOneCanvas(rig);
    };
    const auto twiceReleasedFloor = [] {
        releaseOneFloor();
        releaseOneFloor();
    };
    std::vector<Stroke> strokes;
    const auto oneStroke = [&] {
        strokes = canvasOf(kMaxStrokes, kMaxStrokePoints);
        rig.record(rig.paintedCanvas(), {diagonal(10, 10, 3)});
    };

    MemoryFigures figures{};
    figures.canvasKiB = residentGrowthKiB(newCanvas, newCanvas);
    figures.floorKiB = residentGrowthKiB(allocationFloor, allocationFloor);
    figures.fullKiB =
        residentGrowthKiB(oneStroke, [&] { rig.record(rig.paintedCanvas(), strokes); });
    figures.recordKiB = double(recordBytes() + bitmapBlockBytes()) / 1024.0;
    figures.canvasAfterReleaseKiB = residentGrowthKiB(twiceReleased, newCanvas);
    figures.floorAfterReleaseKiB = residentGrowthKiB(twiceReleasedFloor, allocationFloor);
    return figures;
}

std::vector<std::string> memoryRows(const MemoryFigures &m) {
    const double above = m.canvasKiB - m.floorKiB;
    const bool measured = m.canvasKiB >= 0 && m.floorKiB >= 0;
    const bool afterRelease = m.canvasAfterReleaseKiB >= 0 && m.floorAfterReleaseKiB >= 0;
    return {
        "| resident memory | module | allocation floor | above the floor | goal | met |",
        "|---|---:|---:|---:|---:|---|",
        "| one new canvas | " + kib(m.canvasKiB) + " | " + kib(m.floorKiB) + " | " +
            (measured ? kib(above) : "") + " | ≤ " + grouped(kMemoryGoalKiB) + " KiB | " +
            (measured ? (above <= kMemoryGoalKiB ? "yes" : "**no**") : "") + " |",
        "| one new canvas, in a process that has released canvases before | " +
            kib(m.canvasAfterReleaseKiB) + " | " + kib(m.floorAfterReleaseKiB) + " | " +
            (afterRelease ? kib(m.canvasAfterReleaseKiB - m.floorAfterReleaseKiB) : "") + " | | |",
        "| a full canvas (1000 strokes of 999 points) | " + kib(m.fullKiB) + " | " +
            kib(m.recordKiB) + " allocated | | | |",
    };
}

}  // namespace bench
