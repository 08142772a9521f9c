#include "tools/sessions/failure_file.h"

#include <stdio.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>

#include "tools/sessions/check.h"
#include "tools/sessions/shrink.h"

namespace sessions {
namespace {

using Clock = std::chrono::steady_clock;

// The whole text or nothing: written beside the file, then renamed over it.
bool writeWhole(const std::string &path, const std::string &text) {
    const std::string staged = path + ".partial";
    {
        std::ofstream out(staged, std::ios::binary | std::ios::trunc);
        if (!(out << text) || !out.flush()) return false;
    }
    std::error_code error;
    std::filesystem::rename(staged, path, error);
    if (error) std::filesystem::remove(staged, error);
    return !error;
}

// One top-level key a line, and each viewport and step on a line of its own.
std::string layOut(const nlohmann::json &document) {
    std::string out = "{";
    const char *between = "\n";
    for (const auto &[key, value] : document.items()) {
        out += between + nlohmann::json(key).dump() + ": ";
        between = ",\n";
        if (!value.is_array()) {
            out += value.dump();
            continue;
        }
        out += "[";
        for (size_t i = 0; i < value.size(); ++i) out += (i ? ",\n  " : "\n  ") + value[i].dump();
        out += value.empty() ? "]" : "\n]";
    }
    return out + "\n}\n";
}

// The calls with every mention of instance from made a mention of instance to.
std::vector<HostCall> renamed(std::vector<HostCall> calls, int from, int to) {
    for (HostCall &c : calls) {
        if (c.kind != HostCall::Kind::create && c.instance == from) c.instance = to;
        if (c.kind == HostCall::Kind::copy && c.from == from) c.from = to;
    }
    return calls;
}

std::set<int> instancesIn(const std::vector<HostCall> &calls) {
    std::set<int> used{0};
    for (const HostCall &c : calls) {
        if (c.kind != HostCall::Kind::create) used.insert(c.instance);
        if (c.kind == HostCall::Kind::copy) used.insert(c.from);
    }
    return used;
}

// The trials of one cut: whether a candidate still fails (cutting it to where it
// fails), whether the time is up, and the count.
struct Trials {
    const std::function<bool(std::vector<HostCall> &)> &stillFails;
    const std::function<bool()> &timeUp;
    ShrinkFigures &figures;
    bool tried(std::vector<HostCall> &candidate) {
        ++figures.trials;
        return stillFails(candidate);
    }
};

// A failure is mostly one canvas's: the calls of the other canvases go first, all in one trial,
// else canvas by canvas (one that was copied from may matter), and the cutting in halves has far
// less to cut.
void keepTheFailingCanvas(std::vector<HostCall> &calls, Trials &trials) {
    const HostCall failing = calls.back();
    auto names = [](const HostCall &c, int instance) {
        return c.kind != HostCall::Kind::create &&
               (c.instance == instance || (c.kind == HostCall::Kind::copy && c.from == instance));
    };
    std::vector<HostCall> alone;
    for (const HostCall &c : calls)
        if (c.kind == HostCall::Kind::create || names(c, failing.instance)) alone.push_back(c);
    ++trials.figures.trials;
    if (alone.size() < calls.size() && trials.stillFails(alone)) {
        calls = std::move(alone);
        return;
    }
    for (int other : instancesIn(calls)) {
        if (trials.timeUp()) break;
        if (names(failing, other)) continue;
        std::vector<HostCall> candidate;
        for (const HostCall &c : calls)
            if (!names(c, other)) candidate.push_back(c);
        ++trials.figures.trials;
        if (candidate.size() < calls.size() && trials.stillFails(candidate))
            calls = std::move(candidate);
    }
}

// Whole kinds of call go in one trial each, the failing call kept: a failure that shows only once
// the stroke table is full has thousands of calls of kinds it does not need (the draws, the
// moves, the releases), which halving would take many trials to find among the presses it does.
void dropWholeKinds(std::vector<HostCall> &calls, Trials &trials) {
    std::set<HostCall::Kind> kinds;
    for (size_t i = 0; i + 1 < calls.size(); ++i) kinds.insert(calls[i].kind);
    for (const HostCall::Kind kind : kinds) {
        if (trials.timeUp()) break;
        std::vector<HostCall> candidate;
        for (size_t i = 0; i < calls.size(); ++i)
            if (calls[i].kind != kind || i + 1 == calls.size()) candidate.push_back(calls[i]);
        if (candidate.size() < calls.size() && trials.tried(candidate))
            calls = std::move(candidate);
    }
}

// Calls that name a later instance keep the creates before it: where one of the first instances
// fails alike, the creates go too.
void renameToEarlierInstances(std::vector<HostCall> &cut, Trials &trials) {
    for (bool renaming = true; renaming && !trials.timeUp();) {
        renaming = false;
        const std::set<int> used = instancesIn(cut);
        for (auto a = used.rbegin(); a != used.rend() && !renaming && *a > 0; ++a) {
            for (int b = 0; b < *a && !renaming; ++b) {
                std::vector<HostCall> candidate = renamed(cut, *a, b);
                if (!trials.tried(candidate)) continue;
                cut = shrink<HostCall>(std::move(candidate), trials.stillFails, trials.timeUp,
                                       &trials.figures);
                renaming = true;
            }
        }
    }
}

}  // namespace

std::string saveFailureSession(const Settings &settings, const standin::ModuleFile &module,
                               const std::vector<standin::Viewport> &viewports,
                               std::vector<HostCall> calls) {
    const auto started = Clock::now();
    const size_t recorded = calls.size();
    Played whole = play(module, viewports, calls);
    if (!whole.failed)
        return cat("no failure session: the ", recorded,
                   " host calls of the session, played again, did not fail");
    calls.resize(whole.failedAt + 1);

    const auto deadline = started + std::chrono::duration<double>(settings.shrinkSeconds);
    ShrinkFigures figures;
    // Any failure the reference model sees will do, not only the one the session showed: a
    // shorter list that fails another check is a smaller fault to look at, and what is saved is
    // the failure of what is left.
    const std::function<bool(std::vector<HostCall> &)> stillFails =
        [&](std::vector<HostCall> &candidate) {
            Played p = play(module, viewports, candidate);
            if (!p.failed) return false;
            candidate.resize(p.failedAt + 1);
            return true;
        };
    const std::function<bool()> timeUp = [&] { return Clock::now() >= deadline; };
    Trials trials{stillFails, timeUp, figures};
    keepTheFailingCanvas(calls, trials);
    dropWholeKinds(calls, trials);
    std::vector<HostCall> cut = shrink<HostCall>(calls, stillFails, timeUp, &figures);
    renameToEarlierInstances(cut, trials);
    Played last = play(module, viewports, cut);
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();

    const std::string &path = settings.failurePath;
    const std::string replay =
        cat("dravel-host run ", path, " --module ", settings.modulePath, " --out DIR");
    const std::string description =
        cat("A random session (seed ", settings.seed, ", ", settings.events,
            " events) that failed at host call ", whole.failedAt + 1, " of ", recorded,
            ", cut down to the ", cut.size(), " calls that still fail. ", replay,
            " plays it against the module and the reference model.");
    const std::string text = layOut(failureSession(viewports, cut, last.failure, description));
    const std::string figuresText =
        cat(cut.size(), " steps from ", settings.events, " events (", recorded,
            " host calls, the failure at call ", whole.failedAt + 1, ") in ", figures.trials,
            " trials, ", static_cast<int64_t>(seconds * 1000), " ms",
            figures.timeUp ? ", stopped at the time limit" : "");
    if (!writeWhole(path, text))
        return cat("cut the failure down to ", figuresText, ", but cannot write ", path);
    return cat(kFailureSessionNote, "cut down to ", figuresText, "; wrote ", path,
               "; replay: ", replay);
}

}  // namespace sessions
