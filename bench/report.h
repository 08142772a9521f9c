// The benchmarks' results as the README shows them: each operation's time next to its floor's,
// their ratio against its goal, the memory figures and the machine they came from.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/memory.h"

namespace bench {

// One row: the module's benchmark and its floor's, each doing ops operations per iteration.
struct Pairing {
    std::string operation;
    std::string module;  // benchmark names
    std::string floor;
    double ops;
    double goal;  // the most module/floor may be
};

// Prints the aggregates of each benchmark as the console reporter does, and keeps each one's
// fastest repetition: other work on the machine only ever adds time, so the fastest of several
// interleaved repetitions is the steadiest figure to divide by another.
class Collector : public benchmark::ConsoleReporter {
public:
    explicit Collector(OutputOptions options) : ConsoleReporter(options) {}
    void ReportRuns(const std::vector<Run> &runs) override;
    // Nanoseconds per iteration of the fastest repetition, or a negative value when the
    // benchmark did not run.
    double nanoseconds(const std::string &name) const;

private:
    std::map<std::string, double> fastest_;
};

struct Report {
    std::vector<Pairing> pairings;
    const Collector *results;
    MemoryFigures memory;
    std::string settings;  // how the suite was run
};

// Markdown: the timing table, the memory table and the machine line. missed lists the
// operations whose ratio is over its goal.
std::string markdown(const Report &report, std::vector<std::string> *missed);

}  // namespace bench
