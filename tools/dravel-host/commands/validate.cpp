/*
 * Runs groups of checks against a module file and reports on them, with each group of each round
 * in a child process of this same program. validate() first has plan() test the request, pick the
 * groups and seeds and load the module once in a child, so a bad request throws before any group
 * starts. run() then shares the jobs among worker threads; for each job runGroup() starts a child,
 * reads the report file it left and lets judged() turn both into a status. Results return to the
 * plan's order whatever order they finish in, and the verdict, the JSON and the JUnit report are
 * all made from that one list.
 */
#include "tools/dravel-host/commands/validate.h"

#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "tools/dravel-host/commands/groups.h"
#include "tools/dravel-host/commands/options.h"
#include "tools/dravel-host/files/files.h"
#include "tools/dravel-host/process/child.h"
#include "tools/dravel-host/process/report.h"
#include "tools/dravel-host/process/symbols.h"
#include "tools/sessions/failure_file.h"

namespace host_tool {
namespace {

// Compared with the job's group name: this group alone gets a longer limit, the arguments for
// saving and shrinking a failure, and a line when it starts.
inline constexpr char kRandomGroup[] = "RandomSession";
constexpr double kGroupSeconds = 120;  // any group but the random sessions
constexpr double kLoadSeconds = 60;
// Turns the event count into extra seconds for the random group: 100,000 events add 200 s to its
// limit.
constexpr double kRandomEventsPerSecond =
    500;  // far below any build's speed: a hang, not a slow run
// judged() cuts a longer list to this many lines and adds one that counts the rest.
constexpr size_t kFailuresShown = 10;
constexpr size_t kFramesShown = 24;
constexpr double kShrinkSeconds = 60;  // cutting a failing random session down
// Of a given limit of 40 s, shrinking may take 10 s.
constexpr double kShrinkShareOfTimeout = 0.25;

using Result = GroupResult;

// One group in one round.
struct Job {
    std::string group;
    // Counts from 1. Jobs of the same round share a seed, so the seed alone replays that round.
    int round;
    uint64_t seed;
};

// The separator depends on whether anything has been written yet, so empty lines at the front add
// none: {"", "a"} gives "a".
std::string joined(const std::vector<std::string> &lines, const std::string &between) {
    std::string out;
    for (const std::string &l : lines) out += (out.empty() ? "" : between) + l;
    return out;
}

// The prefix goes in front and again after each newline: "a\nb" with two spaces gives "  a\n  b".
// A text that ends in a newline therefore ends in a bare prefix.
std::string indented(const std::string &text, const std::string &prefix) {
    std::string out = prefix;
    for (char c : text) {
        out += c;
        if (c == '\n') out += prefix;
    }
    return out;
}

// The error is taken and dropped, so a file that is not there does not throw; a child may end
// before it writes its report.
void removeFile(const std::string &path) {
    std::error_code error;
    std::filesystem::remove(path, error);
}

// How far a group got before a crash or a timeout.
std::string progressOf(const GroupReport &read) {
    // With at most one test started there is no earlier test whose outcome could be told.
    if (read.testsStarted <= 1) return "";
    return " (after " + std::to_string(read.testsPassed) + " of its tests passed and " +
           std::to_string(read.testsFailed) + " failed)";
}

// The loading ladder, in a child: a module that crashes while loading takes only the child.
void checkLoads(const std::string &modulePath, double limit) {
    // The child's own account comes back through this file; the exit code and the crash text come
    // from the process itself.
    const std::string report = temporaryFile("dravel-host-load");
    ChildResult child = runSelf({"--probe-module", modulePath, "--report", report}, limit);
    GroupReport read = readGroupReport(report);
    // Removed before the checks below, since each of them may throw.
    removeFile(report);
    // The order of these checks decides which cause is named. A child that is both timed out and
    // crashed is reported as too slow, and the child's own error message goes before its bare exit
    // code.
    if (!child.started) throw InputError("cannot start a child process: " + child.whyNotStarted);
    if (child.timedOut)
        throw InputError(modulePath + " did not finish loading within " + plainNumber(limit) +
                         " s");
    if (child.crashed)
        throw InputError(modulePath + " crashed while loading (" + child.crash + ")");
    if (!read.error.empty()) throw InputError(read.error);
    if (!read.done)
        throw InputError("loading " + modulePath + " ended with exit code " +
                         std::to_string(child.code) + " and no word of why");
}

// Where a failing random session of this seed is written.
std::string failurePathFor(const ValidateOptions &options, uint64_t seed) {
    namespace fs = std::filesystem;
    const std::string seedText = std::to_string(seed);
    // With no path given the file goes beside the JSON report: "out/r.json" and seed 7 give
    // "out/dravel-failure-7.json".
    if (options.failurePath.empty()) {
        fs::path folder =
            options.jsonPath.empty() ? fs::path(".") : fs::path(options.jsonPath).parent_path();
        // The parent of a bare "r.json" is an empty path, which becomes the current folder here.
        if (folder.empty()) folder = ".";
        return (folder / ("dravel-failure-" + seedText + ".json")).string();
    }
    // One round has one seed, so the path stays exactly as typed.
    if (options.repeat <= 1) return options.failurePath;
    // With several rounds the seed goes in before the extension, so that one round does not
    // overwrite another's file: "f.json" and seed 7 give "f-7.json".
    fs::path path(options.failurePath);
    const std::string name = path.stem().string() + "-" + seedText + path.extension().string();
    return (path.parent_path() / name).string();
}

// What a crashed child said of itself: the signal or exception, and where it came from.
void addCrashReport(const GroupReport &read, std::vector<std::string> &details) {
    // Adds nothing when the child left no crash text, as when it simply exited early; the frames
    // are printed only along with that text.
    if (read.crash.empty()) return;
    details.push_back("the child reported: " + read.crash);
    if (read.frames.empty()) return;
    details.push_back("backtrace, innermost first (FILE+OFFSET: addr2line -f -e FILE OFFSET):");
    for (size_t f = 0; f < read.frames.size() && f < kFramesShown; ++f) {
        GroupReport::Frame frame = read.frames[f];
        // The child is this program, started as /proc/self/exe.
        if (frame.file == "/proc/self/exe") {
            // Kept as it is, the name would mean addr2line itself once the user runs the command
            // printed above. The link read here is this process's own, which is the same program
            // as the child; if it cannot be read the name stays.
            std::error_code error;
            std::filesystem::path self = std::filesystem::read_symlink(frame.file, error);
            if (!error) frame.file = self.string();
        }
        // The symbol looked up here is preferred, and the name the child reported is the fallback.
        // With neither, the line ends after the offset.
        std::string name = functionAt(frame.file, frame.offset);
        if (name.empty()) name = frame.name;
        // "+0x", at most 16 hex digits and the terminator take 20 bytes.
        char offset[24];
        snprintf(offset, sizeof offset, "+0x%llx", static_cast<unsigned long long>(frame.offset));
        details.push_back("  #" + std::to_string(f) + " " + frame.file + offset +
                          (name.empty() ? "" : " " + name));
    }
}

// How the group's child ended, its lines put into details: why first, what failed after.
GroupStatus judged(const ChildResult &child, const GroupReport &read, double limit,
                   std::vector<std::string> &details) {
    // Starts from the failed checks; a cause that stopped the child is put in front of them
    // further down. The cases are tested from the least progress to the most, and the first that
    // fits gives the status.
    details = read.failures;
    // 13 failures leave ten lines and "... and 3 more failures". The number is taken before the
    // list is cut.
    if (details.size() > kFailuresShown) {
        size_t more = details.size() - kFailuresShown;
        details.resize(kFailuresShown);
        details.push_back("... and " + std::to_string(more) + " more failures");
    }
    const std::string where = read.running.empty() ? "" : " in " + read.running;
    const std::string before = progressOf(read);
    if (!child.started) {
        details.insert(details.begin(), "the child process did not start: " + child.whyNotStarted);
        return GroupStatus::crash;
    }
    if (child.timedOut) {
        details.insert(details.begin(),
                       "no result within " + plainNumber(limit) + " s" + where + before);
        return GroupStatus::timeout;
    }
    // A child that never marked its report as done counts as a crash even when it exited with code
    // 0, since the tests it did not reach are unknown.
    if (child.crashed || !read.done) {
        details.insert(details.begin(),
                       (child.crashed ? "crashed with " + child.crash
                                      : "ended with exit code " + std::to_string(child.code) +
                                            " before its tests were done") +
                           where + before);
        // The backtrace goes to the end, after the failed checks, so the cause stays the first
        // line.
        addCrashReport(read, details);
        return GroupStatus::crash;
    }
    if (read.testsFailed > 0) return GroupStatus::fail;
    // Reached only when no test failed, so the exit code is the one sign of trouble, and the group
    // fails for it.
    if (child.code != 0) {
        details.push_back("the child ended with exit code " + std::to_string(child.code) +
                          " after every check passed");
        return GroupStatus::fail;
    }
    // Without this an unmatched name would pass, because nothing in it failed.
    if (read.testsStarted == 0) {
        details.push_back("no test ran: no group of that name");
        return GroupStatus::fail;
    }
    return GroupStatus::pass;
}

// Runs one job from start to end and blocks the calling thread meanwhile. It shares no state with
// other jobs: the report file is its own, and options are only read.
Result runGroup(const Job &job, const ValidateOptions &options) {
    const std::string &group = job.group;
    const std::string report = temporaryFile("dravel-host-group");
    const bool random = group == kRandomGroup;
    // A limit given is the user's patience: the cutting gets its share of it.
    const double shrinkSeconds = options.timeoutSeconds > 0
                                     ? options.timeoutSeconds * kShrinkShareOfTimeout
                                     : kShrinkSeconds;
    // Without a given limit, 100,000 events make 120 + 200 + 60 = 380 s for the random sessions,
    // and any other group gets 120 s. A given limit applies to every group as it is.
    double limit = options.timeoutSeconds > 0 ? options.timeoutSeconds
                   : random
                       ? kGroupSeconds + options.events / kRandomEventsPerSecond + shrinkSeconds
                       : kGroupSeconds;
    // Each group gets the seed and the event count, whether it is the random one or not.
    std::vector<std::string> arguments{"--run-group", group,
                                       "--module",    options.modulePath,
                                       "--seed",      std::to_string(job.seed),
                                       "--events",    std::to_string(options.events),
                                       "--report",    report};
    const std::string failurePath = failurePathFor(options, job.seed);
    if (random)
        arguments.insert(arguments.end(), {"--save-failure", systemPath(failurePath),
                                           "--shrink-seconds", plainNumber(shrinkSeconds)});
    ChildResult child = runSelf(arguments, limit);
    GroupReport read = readGroupReport(report);
    removeFile(report);

    // The pass here only fills the place; judged() sets the real status two lines down.
    Result result{group, GroupStatus::pass, "", child.milliseconds, job.seed, job.round, ""};
    std::vector<std::string> details;
    result.status = judged(child, read, limit, details);
    // Taken by value because the paths in the text may be rewritten.
    for (std::string note : read.notes) {
        // The child was given the path as the system's file calls take it; the user, as typed.
        const std::string given = systemPath(failurePath);
        for (size_t at; random && given != failurePath && (at = note.find(given)) != note.npos;)
            note.replace(at, given.size(), failurePath);
        // rfind from position 0 tests for a prefix. Only a note that starts this way sets
        // failureSession, which the JSON report then carries as "failure_session".
        if (random && note.rfind(sessions::kFailureSessionNote, 0) == 0)
            result.failureSession = failurePath;
        details.push_back(note);
    }
    result.details = joined(details, "\n");
    return result;
}

// What validate is to do: the groups in order, each round's seed, the jobs, and which job
// fills which result.
struct Plan {
    // Duplicates are already gone, but excluded groups are still in here; they get results and no
    // jobs.
    std::vector<std::string> groups;
    int rounds = 1;
    uint64_t firstSeed = 0;
    std::vector<Job> jobs;
    std::vector<Result> results;  // by round, then in the groups' order; skipped ones too
    std::vector<int> jobOf;       // the job of each result, -1 for a skipped group
    size_t parallel = 0;          // jobs at once

    // Rounds count from 1, so round 1 has the first seed itself: with first seed 10, round 3 has
    // 12. This is why the seed of any round can be replayed as the --seed of a single-round run.
    uint64_t seedOf(int round) const { return firstSeed + static_cast<uint64_t>(round - 1); }
    std::string roundLabel(int round) const {
        return rounds > 1 ? " (round " + std::to_string(round) + ")" : "";
    }
};

// What the run found, for the report and the verdict.
struct Verdict {
    std::vector<std::string> failed;  // "GROUP" or "GROUP (round R)"
    // Each seed once, in the order of its first failure.
    std::vector<uint64_t> failedSeeds;
    // Counts group runs, not groups: three groups, one of them excluded, in two rounds make 4.
    size_t ran = 0;
    bool passed() const { return failed.empty(); }
};

// The module is there, and no report would overwrite it or fail to be written at the end.
void checkOutputs(const ValidateOptions &options) {
    if (!isFile(options.modulePath)) throw InputError("no module file " + options.modulePath);
    const std::pair<const char *, const std::string *> outputs[] = {
        {"--json", &options.jsonPath},
        {"--junit", &options.junitPath},
        {"--save-failure", &options.failurePath}};
    for (const auto &[option, path] : outputs) {
        if (path->empty()) continue;
        if (sameFile(*path, options.modulePath))
            throw InputError(std::string(option) + " " + *path + " is the module file itself");
        // Compares with the earlier entries only, so each pair is tested once. The loop stops at
        // its own entry by address; comparing the texts would stop it at the very duplicate it
        // looks for.
        for (const auto &[earlier, earlierPath] : outputs) {
            if (earlierPath == path) break;
            if (!earlierPath->empty() && sameOutput(*path, *earlierPath))
                throw InputError(std::string(option) + " " + *path + " is the file of " + earlier +
                                 " " + *earlierPath + "; each report needs its own");
        }
        checkWritable(*path);
    }
}

// Named groups run in the order named, each once; otherwise every group in linked order.
std::vector<std::string> chosenGroups(const ValidateOptions &options) {
    std::vector<std::string> all = checkGroups(), chosen;
    auto known = [&](const std::string &group) {
        if (std::find(all.begin(), all.end(), group) == all.end())
            throw InputError("no check group \"" + group + "\"; the groups are " +
                             joined(all, ", "));
    };
    // Exclusions are looked up as well, so a misspelled one is an error and not silently without
    // effect.
    for (const std::string &group : options.groups) known(group);
    for (const Exclusion &e : options.excluded) known(e.group);
    // Keeps the first mention of a group: B, A, B gives B, A.
    for (const std::string &group : options.groups.empty() ? all : options.groups)
        if (std::find(chosen.begin(), chosen.end(), group) == chosen.end()) chosen.push_back(group);
    // A run that checks nothing is no pass: it is refused before anything is loaded.
    auto excluded = [&](const std::string &group) {
        return std::any_of(options.excluded.begin(), options.excluded.end(),
                           [&](const Exclusion &e) { return e.group == group; });
    };
    if (std::all_of(chosen.begin(), chosen.end(), excluded))
        throw UsageError("--exclude leaves out every group chosen (" + joined(chosen, ", ") +
                         "): no group would run");
    return chosen;
}

// Null means the group is to run. Otherwise the result points into options, which must outlive it,
// and the first of two exclusions for the same group gives the reason.
const std::string *reasonToSkip(const ValidateOptions &options, const std::string &group) {
    for (const Exclusion &e : options.excluded)
        if (e.group == group) return &e.reason;
    return nullptr;
}

// The checks that need no child process come first, so a wrong path or group name is told without
// waiting for the module to load.
Plan plan(const ValidateOptions &options) {
    checkOutputs(options);
    Plan p;
    p.groups = chosenGroups(options);
    checkLoads(options.modulePath,
               options.timeoutSeconds > 0 ? options.timeoutSeconds : kLoadSeconds);
    // A repeat count below 1 still makes one round.
    p.rounds = std::max(options.repeat, 1);
    // A seed picked here is printed by printPlan(), so a run without --seed can be repeated too.
    p.firstSeed = options.seedGiven ? options.seed : std::random_device{}();
    for (int round = 1; round <= p.rounds; ++round) {
        for (const std::string &group : p.groups) {
            if (const std::string *reason = reasonToSkip(options, group)) {
                // The result is complete at once, with the user's reason as its details, and run()
                // leaves it alone.
                p.results.push_back(
                    {group, GroupStatus::skipped, *reason, 0, p.seedOf(round), round, ""});
                p.jobOf.push_back(-1);
                continue;
            }
            // jobOf and results grow in step, one entry for each group of each round. Groups A, B
            // and C with B excluded, in two rounds, give jobOf 0, -1, 1, 2, -1, 3.
            p.jobOf.push_back(static_cast<int>(p.jobs.size()));
            p.jobs.push_back({group, round, p.seedOf(round)});
            // An empty place, which run() fills from the job of the same entry.
            p.results.push_back({});
        }
    }
    // hardware_concurrency() may return 0 when the number is not known.
    const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    // More workers than jobs would find nothing to do: eight processors and three jobs give three.
    p.parallel = std::min<size_t>(options.jobs > 0 ? static_cast<size_t>(options.jobs) : processors,
                                  p.jobs.size());
    return p;
}

void printPlan(const Plan &p, const ValidateOptions &options) {
    printf("dravel-host validate %s\n", options.modulePath.c_str());
    printf("  %zu groups%s, %zu at a time, %lld events per random session\n", p.groups.size(),
           p.rounds > 1 ? (" in " + std::to_string(p.rounds) + " rounds").c_str() : "",
           std::max<size_t>(p.parallel, 1), static_cast<long long>(options.events));
    for (int round = 1; round <= p.rounds; ++round) {
        const unsigned long long seed = p.seedOf(round);
        if (p.rounds > 1)
            printf("  round %d: seed %llu (replay with --seed %llu)\n", round, seed, seed);
        else
            printf("  seed %llu (replay with --seed %llu)\n", seed, seed);
    }
    // The same groups are skipped in every round, so the first round's entries name them all.
    for (const Result &r : p.results)
        if (r.status == GroupStatus::skipped && r.round == 1)
            printf("  %-14s %s %s\n", r.name.c_str(), wordsOf(r.status).shown,
                   validUtf8(r.details).c_str());
    // Into a pipe stdout is buffered in blocks; without the flush the plan would show only after a
    // long wait.
    fflush(stdout);
}

// Every job, p.parallel at once; a finished group prints its lines at once, whole.
void run(Plan &p, const ValidateOptions &options) {
    std::mutex printing;
    // Hands out the job numbers: each fetch returns a different one, so no job runs twice and no
    // queue is needed.
    std::atomic<size_t> next{0};
    // Has its full size before the first thread starts and is not resized, so each worker can
    // store into its own slot.
    std::vector<Result> done(p.jobs.size());
    auto worker = [&] {
        for (size_t j; (j = next++) < p.jobs.size();) {
            const Job &job = p.jobs[j];
            const std::string label = p.roundLabel(job.round);
            if (job.group == kRandomGroup) {
                // The one long group: its progress lines follow this one.
                std::lock_guard<std::mutex> lock(printing);
                printf("  %-14s running%s\n", job.group.c_str(), label.c_str());
                fflush(stdout);
            }
            // Runs outside the lock; holding it here would let only one child run at a time.
            Result result = runGroup(job, options);
            // Held to the end of the pass, so the lines of two groups do not mix.
            std::lock_guard<std::mutex> lock(printing);
            printf("  %-14s %-7s %7lld ms%s\n", job.group.c_str(), wordsOf(result.status).shown,
                   static_cast<long long>(result.milliseconds), label.c_str());
            if (!result.details.empty())
                printf("%s\n", indented(validUtf8(result.details), "      ").c_str());
            fflush(stdout);
            done[j] = std::move(result);
        }
    };
    std::vector<std::thread> workers;
    // Starts at 1 because this thread works as well: four at once means three more threads.
    for (size_t w = 1; w < p.parallel; ++w) workers.emplace_back(worker);
    worker();
    // All workers must have ended before their results are moved out below.
    for (std::thread &w : workers) w.join();
    // Puts the results in the plan's order, by round and then by group, and passes over the
    // skipped ones.
    for (size_t r = 0; r < p.results.size(); ++r)
        if (p.jobOf[r] >= 0) p.results[r] = std::move(done[p.jobOf[r]]);
}

Verdict verdictOf(const Plan &p) {
    Verdict v;
    for (const Result &r : p.results) {
        if (r.status == GroupStatus::skipped) continue;
        ++v.ran;
        if (r.status == GroupStatus::pass) continue;
        v.failed.push_back(r.name + p.roundLabel(r.round));
        // Two groups that fail in the same round share a seed and need only one replay line.
        if (std::find(v.failedSeeds.begin(), v.failedSeeds.end(), r.seed) == v.failedSeeds.end())
            v.failedSeeds.push_back(r.seed);
    }
    return v;
}

void writeJson(const Plan &p, const Verdict &v, const ValidateOptions &options) {
    nlohmann::json groups = nlohmann::json::array();
    for (const Result &r : p.results) {
        nlohmann::json entry = {{"name", r.name},       {"status", wordsOf(r.status).word},
                                {"details", r.details}, {"duration_ms", r.milliseconds},
                                {"round", r.round},     {"seed", r.seed}};
        // The same text as the details, under a key that only skipped groups have.
        if (r.status == GroupStatus::skipped) entry["reason"] = r.details;
        if (!r.failureSession.empty()) entry["failure_session"] = r.failureSession;
        groups.push_back(entry);
    }
    nlohmann::json seeds = nlohmann::json::array();
    for (int round = 1; round <= p.rounds; ++round) seeds.push_back(p.seedOf(round));
    // nlohmann::json sorts its keys, so the order written here is not the order in the file.
    nlohmann::json document = {
        {"module", options.modulePath}, {"seed", p.firstSeed},  {"seeds", seeds},
        {"events", options.events},     {"passed", v.passed()}, {"groups", groups}};
    // Paths and messages need not be UTF-8: bytes that are not become U+FFFD, never an error
    // that would lose the results.
    writeFileAtomically(
        options.jsonPath,
        document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
    printf("wrote %s\n", options.jsonPath.c_str());
}

// The lines and files after the groups' own: how to replay a failure, and the reports asked for.
void report(const Plan &p, const Verdict &v, const ValidateOptions &options) {
    // The command names no group and one seed, so it repeats a whole round as the first round of a
    // new run.
    for (uint64_t seed : v.failedSeeds)
        printf("replay with: dravel-host validate --module %s --seed %llu --events %lld\n",
               options.modulePath.c_str(), static_cast<unsigned long long>(seed),
               static_cast<long long>(options.events));
    if (!options.jsonPath.empty()) writeJson(p, v, options);
    if (!options.junitPath.empty()) {
        char stamp[32];
        const std::time_t now = std::time(nullptr);
        // The stamp is in UTC and takes 19 characters and the terminator. gmtime uses storage
        // shared by the process, and the workers have ended by now.
        std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", std::gmtime(&now));
        writeFileAtomically(options.junitPath, junitReport(options.modulePath, p.results, stamp));
        printf("wrote %s\n", options.junitPath.c_str());
    }
}

// The verdict, always the last line: scripts read it. The exit status.
int verdict(const Verdict &v) {
    const char *groups = v.ran == 1 ? "group" : "groups";
    if (v.passed())
        printf("validate: PASSED %zu %s\n", v.ran, groups);
    else
        printf("validate: FAILED %zu of %zu %s: %s\n", v.failed.size(), v.ran, groups,
               validUtf8(joined(v.failed, ", ")).c_str());
    fflush(stdout);
    return v.passed() ? 0 : 1;
}

}  // namespace

// Prints the same list that chosenGroups() accepts names from.
void listGroups() {
    for (const std::string &group : checkGroups()) printf("%s\n", group.c_str());
}

int validate(const ValidateOptions &options) {
    Plan p = plan(options);
    printPlan(p, options);
    run(p, options);
    // Asked before anything is written, so the results of a run cut short do not become a verdict
    // or replace an earlier report.
    if (interruption()) {
        fprintf(stderr, "dravel-host: interrupted; no verdict and no report\n");
        return 1;  // the process then ends by the signal (main)
    }
    const Verdict v = verdictOf(p);
    report(p, v, options);
    return verdict(v);
}

}  // namespace host_tool
