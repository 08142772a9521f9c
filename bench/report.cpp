/*
 * Turns benchmark rows into a plain-text table, a tab-separated record, and a markdown summary
 * drawn from many such records. runRecord writes the format that readRun parses, so the field
 * order of the two must change together. summarise gathers records with the same label into one
 * build, and takes the choice of rows, their order and their goals from the first build's first
 * run. Rows of different runs are matched by key and stroke count, and a figure shown for several
 * runs is their median.
 */
#include "bench/report.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

namespace bench {

// Rounds to a whole number, then inserts commas from the right, so that positions still to come
// don't shift: 1234567 gets one at 4, then at 1, giving 1,234,567. The lower bound keeps a comma
// from following a minus sign: -123456 becomes -123,456, not -,123,456.
std::string grouped(double value) {
    char digits[32];
    snprintf(digits, sizeof digits, "%.0f", value);
    std::string text = digits;
    for (int at = static_cast<int>(text.size()) - 3; at > (text[0] == '-' ? 1 : 0); at -= 3)
        text.insert(static_cast<size_t>(at), ",");
    return text;
}

namespace {

constexpr int32_t kPointsPerStroke = 999;

std::string fixed(double value, int decimals) {
    char text[32];
    snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Small times keep a decimal, so that a few nanoseconds still compare.
std::string nanoseconds(double value) { return value < 100 ? fixed(value, 1) : grouped(value); }

// Seconds are shown as milliseconds: 5 rounds with a batch of 0.2 and a slice of 0.0005 read "5
// rounds of 200 ms of each case, in slices of 0.5 ms". The text must stay free of tabs and line
// breaks, as it becomes one field of the record.
std::string settingsText(const TimerSettings &s) {
    return std::to_string(s.rounds) + " rounds of " + fixed(s.batchSeconds * 1000, 0) +
           " ms of each case, in slices of " + fixed(s.sliceSeconds * 1000, 1) + " ms";
}

// A goal of zero or less marks a row without a target: it is left out of the first two summary
// tables and never judged.
bool mainRow(const Row &row) { return row.goal > 0; }

// Needs at least one value, so callers test for an empty list first. It sorts its own copy, which
// leaves iterators into the caller's vector pointing at the same values.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Run {
    std::vector<Row> rows;
    std::vector<std::string> memory;
    std::string settings;
};

// The runs that share a label, in input order. summarise adds a run right after creating a build,
// and later relies on that when it calls runs.front().
struct Build {
    std::string label;
    std::vector<Run> runs;
};

// Accepts three kinds of line, told apart by the first field and the field count; anything else, a
// blank line included, fails the whole file. A trailing empty field is dropped by getline, so a
// row must have operation text to reach nine fields. On failure run may be partly filled and
// should be discarded.
bool readRun(const std::string &path, Run *run, std::string *error) {
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read " + path;
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> field;
        std::stringstream fields(line);
        for (std::string f; std::getline(fields, f, '\t');) field.push_back(f);
        if (field.size() == 9 && field[0] == "row") {
            Row row{field[1],
                    field[8],
                    atoi(field[2].c_str()),
                    atof(field[3].c_str()),
                    atof(field[4].c_str()),
                    atof(field[5].c_str()),
                    atof(field[6].c_str()),
                    atof(field[7].c_str())};
            run->rows.push_back(row);
        } else if (field.size() == 2 && field[0] == "memory") {
            run->memory.push_back(field[1]);
        } else if (field.size() == 2 && field[0] == "settings") {
            run->settings = field[1];
        } else {
            *error = path + ": unreadable line: " + line;
            return false;
        }
    }
    // Refusing a record without rows ensures that the layout summarise takes from the first run
    // has something in it.
    if (run->rows.empty()) {
        *error = path + ": no results";
        return false;
    }
    return true;
}

// The same row of every run of a build.
std::vector<const Row *> across(const Build &build, const Row &like) {
    // The pointers lead into the build's own runs, so they hold only while those vectors are
    // unchanged. A run lacking the row adds nothing, and the result may be empty.
    std::vector<const Row *> rows;
    for (const Run &run : build.runs)
        for (const Row &row : run.rows)
            if (row.key == like.key && row.strokes == like.strokes) rows.push_back(&row);
    return rows;
}

}  // namespace

std::string runText(const std::vector<Row> &rows, const TimerSettings &settings) {
    std::string out;
    char line[256];
    snprintf(line, sizeof line, "%-58s %14s %14s %7s %6s\n", "operation", "module (ns)",
             "floor (ns)", "ratio", "goal");
    out += line;
    for (const Row &row : rows) {
        std::string name = row.operation;
        if (!mainRow(row)) name = row.key + ", " + std::to_string(row.strokes) + " strokes";
        const double ratio = row.ratio;
        snprintf(line, sizeof line, "%-58s %14s %14s %7.3f %7.3f %6s%s\n", name.c_str(),
                 nanoseconds(row.moduleNs).c_str(), nanoseconds(row.floorNs).c_str(),
                 row.moduleNs / row.floorNs, ratio, mainRow(row) ? fixed(row.goal, 2).c_str() : "",
                 mainRow(row) && ratio > row.goal ? "  over the goal" : "");
        out += line;
    }
    out += "Each time is the fastest slice of " + settingsText(settings) + ".\n";
    return out;
}

std::string runRecord(const std::vector<Row> &rows, const std::vector<std::string> &memory,
                      const TimerSettings &settings) {
    std::string out;
    char numbers[160];
    for (const Row &row : rows) {
        // Seventeen significant digits let a double survive the trip through text unchanged, so a
        // ratio just over its goal is still over it when read back.
        snprintf(numbers, sizeof numbers, "%d\t%.17g\t%.17g\t%.17g\t%.17g\t%.17g", row.strokes,
                 row.ops, row.goal, row.moduleNs, row.floorNs, row.ratio);
        out += "row\t" + row.key + "\t" + numbers + "\t" + row.operation + "\n";
    }
    for (const std::string &line : memory) out += "memory\t" + line + "\n";
    out += "settings\t" + settingsText(settings) + "\n";
    return out;
}

bool summarise(const std::vector<std::string> &inputs, const std::string &outPath,
               std::string *error) {
    std::vector<Build> builds;
    for (const std::string &input : inputs) {
        // Splits label=path at the first equals sign, so a path may contain more of them. Without
        // one, npos + 1 wraps to 0 and the whole input serves as both label and path.
        const size_t equals = input.find('=');
        const std::string label = input.substr(0, equals);
        auto it = std::find_if(builds.begin(), builds.end(),
                               [&](const Build &b) { return b.label == label; });
        // Insertion may move the vector's storage, so the iterator is taken anew from insert.
        if (it == builds.end()) it = builds.insert(builds.end(), Build{label, {}});
        Run run;
        if (!readRun(input.substr(equals + 1), &run, error)) return false;
        it->runs.push_back(std::move(run));
    }
    if (builds.empty()) {
        *error = "nothing to summarise";
        return false;
    }
    // Bound only after the last build is added, since growing the vector would leave the reference
    // dangling.
    const std::vector<Row> &layout = builds.front().runs.front().rows;

    std::string out = "| operation | goal |";
    std::string rule = "|---|---:|";
    for (const Build &b : builds) {
        out += " " + b.label + " |";
        rule += "---:|";
    }
    out += " met |\n" + rule + "---|\n";
    for (const Row &like : layout) {
        if (!mainRow(like)) continue;
        out += "| " + like.operation + " | ≤ " + fixed(like.goal, 2) + " |";
        // The worst run decides, not the median: with a goal of 1.10, ratios of 1.02, 1.05 and
        // 1.11 print as 1.050 (1.020–1.110) and the row is not met. A build without the row also
        // counts as not met.
        bool met = true;
        for (const Build &b : builds) {
            std::vector<double> ratios;
            for (const Row *row : across(b, like)) ratios.push_back(row->ratio);
            if (ratios.empty()) {
                out += " not run |";
                met = false;
                continue;
            }
            const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
            if (*high > like.goal) met = false;
            out += " " + fixed(median(ratios), 3) + " (" + fixed(*low, 3) + "–" + fixed(*high, 3) +
                   ") |";
        }
        out += met ? " yes |\n" : " **no** |\n";
    }

    out += "\n| operation, module / floor (ns) |";
    rule = "|---|";
    for (const Build &b : builds) {
        out += " " + b.label + " |";
        rule += "---:|";
    }
    out += "\n" + rule + "\n";
    for (const Row &like : layout) {
        if (!mainRow(like)) continue;
        out += "| " + like.operation + " |";
        for (const Build &b : builds) {
            std::vector<double> module, floor;
            for (const Row *row : across(b, like)) {
                module.push_back(row->moduleNs);
                floor.push_back(row->floorNs);
            }
            out += module.empty() ? " |"
                                  : " " + nanoseconds(median(module)) + " / " +
                                        nanoseconds(median(floor)) + " |";
        }
        out += "\n";
    }

    out += "\n| canvas |";
    rule = "|---|";
    for (const char *what : {"draw", "Freeze Frame"})
        for (const Build &b : builds) {
            out += std::string(" ") + what + ", " + b.label + " |";
            rule += "---:|";
        }
    out += "\n" + rule + "\n";
    // Draw rows of the layout set the canvas sizes, whether or not they have a goal; a freeze row
    // of another size is not shown.
    std::vector<int> sizes;
    for (const Row &like : layout)
        if (like.key == "draw") sizes.push_back(like.strokes);
    for (int strokes : sizes) {
        out += "| " + grouped(strokes) + " strokes of 999 points |";
        // Keys outside, builds inside: the same nesting as the header loop, which keeps cells
        // under their headings.
        for (const char *key : {"draw", "freeze"})
            for (const Build &b : builds) {
                std::vector<double> module;
                for (const Row *row : across(b, Row{key, "", strokes, 1, 0}))
                    module.push_back(row->moduleNs);
                if (module.empty()) {
                    out += " |";
                    continue;
                }
                // For 1000 strokes and a median of 2,997,000 ns, the cell reads 2,997 µs and, over
                // 999,000 points, 3.00 ns a point.
                const double ns = median(module);
                out += " " + grouped(ns / 1000) + " µs, " +
                       fixed(ns / (strokes * double(kPointsPerStroke)), 2) + " ns a point |";
            }
        out += "\n";
    }

    // Memory figures are not combined: the first build whose first run has any supplies the whole
    // table.
    for (const Build &b : builds) {
        if (b.runs.front().memory.empty()) continue;
        out += "\n";
        for (const std::string &line : b.runs.front().memory) out += line + "\n";
        break;
    }

    const size_t runs = builds.front().runs.size();
    const std::string times = runs == 1 ? "once" : std::to_string(runs) + " times in a row";
    out += "\nEach build ran " + times +
           "; a ratio is the median run's, with the lowest and highest of the runs "
           "in brackets, and \"met\" means no run of any build was over the goal. Within a run, "
           "each time is the fastest slice of " +
           builds.front().runs.front().settings + ", the module's and its floor's taking turns.\n";

    // Opening empties an existing file, so it waits until every input has been read; a bad record
    // leaves an earlier summary as it was.
    std::ofstream file(outPath);
    file << out;
    if (!file) {
        *error = "cannot write " + outPath;
        return false;
    }
    return true;
}

}  // namespace bench
