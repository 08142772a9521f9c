#include "bench/report.h"

#include <gnu/libc-version.h>
#include <stdio.h>
#include <sys/utsname.h>
#include <time.h>

#include <fstream>
#include <thread>

namespace bench {
namespace {

constexpr double kMemoryGoalKiB = 64.0;

// 1234567.8 as "1,234,568".
std::string grouped(double value) {
    char digits[32];
    snprintf(digits, sizeof digits, "%.0f", value);
    std::string text = digits;
    for (int at = static_cast<int>(text.size()) - 3; at > (text[0] == '-' ? 1 : 0); at -= 3)
        text.insert(static_cast<size_t>(at), ",");
    return text;
}

std::string fixed(double value, int decimals) {
    char text[32];
    snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Small times keep a decimal, so that a few nanoseconds still compare.
std::string nanoseconds(double value) { return value < 100 ? fixed(value, 1) : grouped(value); }

std::string kib(double value) { return value < 0 ? "failed" : grouped(value) + " KiB"; }

std::string cpuModel() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line))
        if (line.rfind("model name", 0) == 0) {
            size_t colon = line.find(':');
            if (colon != std::string::npos) return line.substr(line.find_first_not_of(" \t", colon + 1));
        }
    return "unknown CPU";
}

std::string machine() {
    utsname system{};
    uname(&system);
    char date[32];
    time_t now = time(nullptr);
    strftime(date, sizeof date, "%Y-%m-%d", gmtime(&now));
    return cpuModel() + ", " + std::to_string(std::thread::hardware_concurrency()) +
           " logical cores; " + system.sysname + " " + system.release + ", glibc " +
           gnu_get_libc_version() + ", g++ " + __VERSION__ + "; " + date;
}

}  // namespace

void Collector::ReportRuns(const std::vector<Run> &runs) {
    std::vector<Run> shown;
    for (const Run &run : runs) {
        if (run.error_occurred) continue;
        const double ns = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
        const std::string &name = run.run_name.function_name;
        if (run.run_type == Run::RT_Iteration) {
            auto [it, first] = fastest_.try_emplace(name, ns);
            if (!first && ns < it->second) it->second = ns;
        }
        // The console shows the aggregates of repeated benchmarks, not each repetition.
        if (run.run_type == Run::RT_Aggregate || run.repetitions <= 1) shown.push_back(run);
    }
    if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
}

double Collector::nanoseconds(const std::string &name) const {
    auto it = fastest_.find(name);
    return it == fastest_.end() ? -1 : it->second;
}

std::string markdown(const Report &report, std::vector<std::string> *missed) {
    std::string out;
    out += "| operation | module (ns) | floor (ns) | ratio | goal | met |\n";
    out += "|---|---:|---:|---:|---:|---|\n";
    for (const Pairing &p : report.pairings) {
        const double module = report.results->nanoseconds(p.module);
        const double floor = report.results->nanoseconds(p.floor);
        if (module < 0 || floor <= 0) {
            out += "| " + p.operation + " | not run | not run | | ≤ " + fixed(p.goal, 2) + " | |\n";
            continue;
        }
        const double ratio = module / floor;
        const bool met = ratio <= p.goal;
        if (!met) missed->push_back(p.operation);
        out += "| " + p.operation + " | " + nanoseconds(module / p.ops) + " | " +
               nanoseconds(floor / p.ops) + " | " + fixed(ratio, 3) + " | ≤ " + fixed(p.goal, 2) +
               " | " + (met ? "yes" : "**no**") + " |\n";
    }

    const MemoryFigures &m = report.memory;
    const double above = m.canvasKiB - m.floorKiB;
    const bool measured = m.canvasKiB >= 0 && m.floorKiB >= 0;
    out += "\n| resident memory | module | allocation floor | above the floor | goal | met |\n";
    out += "|---|---:|---:|---:|---:|---|\n";
    out += "| one new canvas | " + kib(m.canvasKiB) + " | " + kib(m.floorKiB) + " | " +
           (measured ? kib(above) : "") + " | ≤ " + grouped(kMemoryGoalKiB) + " KiB | " +
           (measured ? (above <= kMemoryGoalKiB ? "yes" : "**no**") : "") + " |\n";
    out += "| one new canvas, in a process that has released canvases before | " + kib(m.canvasAfterReleaseKiB) +
           " | " + kib(m.floorAfterReleaseKiB) + " | " +
           (m.canvasAfterReleaseKiB >= 0 && m.floorAfterReleaseKiB >= 0
                ? kib(m.canvasAfterReleaseKiB - m.floorAfterReleaseKiB)
                : "") +
           " | | |\n";
    out += "| a full canvas (1000 strokes of 999 points) | " + kib(m.fullKiB) + " | " +
           kib(m.recordKiB) + " allocated | | | |\n";
    if (measured && above > kMemoryGoalKiB) missed->push_back("memory of one new canvas");

    out += "\nMachine: " + machine() + ". " + report.settings + "\n";
    return out;
}

}  // namespace bench
