// The benchmarks' results: one run's figures as it prints and records them, and the tables of
// docs/performance.md made from the records of several runs of each build.
#pragma once

#include <string>
#include <vector>

#include "bench/timing.h"

namespace bench {

// One pairing's result.
struct Row {
    std::string key;        // "draw", "move_stored", ...
    std::string operation;  // as the table names it
    int strokes;            // strokes of 999 points on the canvas, for draw and Freeze Frame
    double ops;             // operations per timed iteration
    double goal;            // the most module/floor may be; 0 for the scaling rows
    double moduleNs = 0;    // per operation
    double floorNs = 0;
    double ratio = 0;  // module over floor, batch by batch (timing.h)
};

// 1234567.8 as "1,234,568": the figures of every table.
std::string grouped(double value);

// One run for a person to read.
std::string runText(const std::vector<Row> &rows, const TimerSettings &settings);
// One run as tab-separated lines for summarise; memory holds ready table rows (native only).
std::string runRecord(const std::vector<Row> &rows, const std::vector<std::string> &memory,
                      const TimerSettings &settings);

// inputs: "LABEL=FILE", one per run, the runs of a build under one label, builds in the order
// they first appear. Writes the markdown tables to outPath; false, with error, when a record
// cannot be read.
bool summarise(const std::vector<std::string> &inputs, const std::string &outPath,
               std::string *error);

}  // namespace bench
