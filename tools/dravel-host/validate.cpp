/*
 * Runs check groups against a module, each in a child process, and turns what comes back into a
 * terminal report, an optional JSON file and an exit status. validate() settles the input first,
 * from paths and group names to a trial load in checkLoads(), so that bad input throws InputError
 * before a group runs. Each chosen group then goes through runGroup(), which combines two sources:
 * how the child ended, and the report file whose path the child was given. One seed serves the
 * whole run, so that the printed replay command can repeat it.
 */
#include "tools/dravel-host/validate.h"

#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include <nlohmann/json.hpp>

#include "tools/dravel-host/child.h"
#include "tools/dravel-host/files.h"
#include "tools/dravel-host/groups.h"
#include "tools/dravel-host/options.h"

namespace host_tool {
namespace {

inline constexpr char kRandomGroup[] = "RandomSession";
constexpr double kGroupSeconds = 120;  // any group but the random sessions
constexpr double kLoadSeconds = 60;
constexpr double kRandomEventsPerSecond =
    500;  // far below any build's speed: a hang, not a slow run
// Failures beyond this number are counted but not listed: 13 failures give 10 lines and "... and 3
// more failures".
constexpr size_t kFailuresShown = 10;

struct Result {
    std::string name;
    std::string status;  // pass, fail, crash, timeout
    std::string details;
    int64_t milliseconds = 0;
};

// The separator is added only when out already has text, so {"a", "b"} with ", " gives "a, b" and
// an empty list gives "".
std::string joined(const std::vector<std::string> &lines, const std::string &between) {
    std::string out;
    for (const std::string &l : lines) out += (out.empty() ? "" : between) + l;
    return out;
}

std::string indented(const std::string &text, const std::string &prefix) {
    std::string out = prefix;
    for (char c : text) {
        out += c;
        if (c == '\n') out += prefix;
    }
    return out;
}

// The overload with an error code keeps a failed removal from throwing: a leftover report must not
// cost the result already read from it.
void removeFile(const std::string &path) {
    std::error_code error;
    std::filesystem::remove(path, error);
}

// How far a group got before a crash or a timeout.
std::string progressOf(const GroupReport &read) {
    // With at most one test started there is no earlier test to count, so the message says nothing
    // of progress.
    if (read.testsStarted <= 1) return "";
    return " (after " + std::to_string(read.testsPassed) + " of its tests passed and " +
           std::to_string(read.testsFailed) + " failed)";
}

// The loading ladder, in a child: a module that crashes while loading takes only the child.
void checkLoads(const std::string &modulePath, double limit) {
    const std::string report = temporaryFile("dravel-host-load");
    ChildResult child = runSelf({"--probe-module", modulePath, "--report", report}, limit);
    GroupReport read = readGroupReport(report);
    // Removed before the checks below, so that none of their throws skips it.
    removeFile(report);
    // How the child ended is judged before what it reported, since a child that never started,
    // hung or crashed may have left an empty or partial report.
    if (!child.started) throw InputError("cannot start a child process: " + child.whyNotStarted);
    if (child.timedOut)
        throw InputError(modulePath + " did not finish loading within " + plainNumber(limit) +
                         " s");
    if (child.crashed)
        throw InputError(modulePath + " crashed while loading (" + child.crash + ")");
    if (!read.loadOk) {
        // Without a step name the exit code is all there is to tell.
        if (read.loadStep.empty())
            throw InputError("loading " + modulePath + " ended with exit code " +
                             std::to_string(child.code) + " and no word of why");
        throw InputError(modulePath + " is not a module the host can load: the loading step \"" +
                         read.loadStep + "\" failed: " + read.loadMessage);
    }
}

Result runGroup(const std::string &group, const ValidateOptions &options, uint64_t seed) {
    const std::string report = temporaryFile("dravel-host-group");
    // A timeout from the options wins for any group. Otherwise the random sessions get the base
    // limit plus time for their events: 100000 events give 120 + 100000 / 500 = 320 s.
    double limit = options.timeoutSeconds > 0 ? options.timeoutSeconds
                   : group == kRandomGroup ? kGroupSeconds + options.events / kRandomEventsPerSecond
                                           : kGroupSeconds;
    ChildResult child = runSelf(
        {"--run-group", group, "--module", options.modulePath, "--seed", std::to_string(seed),
         "--events", std::to_string(options.events), "--report", report},
        limit);
    // Read whatever the outcome, because the messages for a timeout or a crash also use the
    // running test, the counts and the failures noted so far.
    GroupReport read = readGroupReport(report);
    removeFile(report);

    // Starts as a pass; the first condition below that holds replaces the status.
    Result result{group, "pass", "", child.milliseconds};
    std::vector<std::string> details = read.failures;
    if (details.size() > kFailuresShown) {
        // Taken before the resize, after which the difference would be zero.
        size_t more = details.size() - kFailuresShown;
        details.resize(kFailuresShown);
        details.push_back("... and " + std::to_string(more) + " more failures");
    }
    const std::string where = read.running.empty() ? "" : " in " + read.running;
    const std::string before = progressOf(read);
    // The cause of a crash or timeout goes in front of the listed failures, so that it is read
    // first.
    if (!child.started) {
        result.status = "crash";
        details.insert(details.begin(), "the child process did not start: " + child.whyNotStarted);
    } else if (child.timedOut) {
        result.status = "timeout";
        details.insert(details.begin(),
                       "no result within " + plainNumber(limit) + " s" + where + before);
    } else if (child.crashed || !read.done) {
        // A child that ended in the ordinary way but whose report lacks the done mark counts as a
        // crash too: an exit code of 0 is not enough for a pass.
        result.status = "crash";
        details.insert(details.begin(),
                       (child.crashed ? "crashed with " + child.crash
                                      : "ended with exit code " + std::to_string(child.code) +
                                            " before its tests were done") +
                           where + before);
    } else if (child.code != 0 || read.testsFailed > 0) {
        // Either sign is enough to fail the group: a non-zero exit code or a counted failure.
        result.status = "fail";
    } else if (read.testsStarted == 0) {
        // A group in which nothing ran would otherwise count as a pass.
        result.status = "fail";
        details.push_back("no test ran: no group of that name");
    }
    // Notes are added after the cut to kFailuresShown, so they are shown in full, and for a group
    // that passed as well.
    for (const std::string &note : read.notes) details.push_back(note);
    result.details = joined(details, "\n");
    return result;
}

}  // namespace

void listGroups() {
    for (const std::string &group : checkGroups()) printf("%s\n", group.c_str());
}

int validate(const ValidateOptions &options) {
    if (!isFile(options.modulePath)) throw InputError("no module file " + options.modulePath);
    if (!options.jsonPath.empty()) {
        // Results written there would replace the module under test, so the path is refused before
        // checkWritable() is given it.
        if (sameFile(options.jsonPath, options.modulePath))
            throw InputError("--json " + options.jsonPath + " is the module file itself");
        // Asked now, so that an unwritable path is found before the groups have spent their time.
        checkWritable(options.jsonPath);
    }
    std::vector<std::string> all = checkGroups(), chosen;
    for (const std::string &group : options.groups) {
        if (std::find(all.begin(), all.end(), group) == all.end())
            throw InputError("no check group \"" + group + "\"; the groups are " +
                             joined(all, ", "));
    }
    // Named groups run in the order named, each once; otherwise every group in linked order.
    for (const std::string &group : options.groups.empty() ? all : options.groups)
        if (std::find(chosen.begin(), chosen.end(), group) == chosen.end()) chosen.push_back(group);
    // One trial load gives a single clear error where a module that cannot load would otherwise
    // fail group after group.
    checkLoads(options.modulePath,
               options.timeoutSeconds > 0 ? options.timeoutSeconds : kLoadSeconds);

    // Settled once, because the groups, the replay line and the JSON file must carry the same
    // value. A drawn seed is an unsigned int from random_device; a given one may use all 64 bits.
    const uint64_t seed = options.seedGiven ? options.seed : std::random_device{}();
    printf("dravel-host validate %s\n", options.modulePath.c_str());
    printf("  seed %llu (replay with --seed %llu), %lld events per random session\n",
           static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed),
           static_cast<long long>(options.events));
    // Flushed before the first group starts, so that the seed is on view while the groups run.
    fflush(stdout);

    std::vector<Result> results;
    for (const std::string &group : chosen) {
        if (group == kRandomGroup) {
            // The one long group: its progress lines follow this one.
            printf("  %-14s running\n", group.c_str());
            fflush(stdout);
        }
        Result result = runGroup(group, options, seed);
        std::string status = result.status;
        // Upper case is for this line only; result.status keeps the lower-case word that the
        // summary and the JSON file use.
        std::transform(status.begin(), status.end(), status.begin(), ::toupper);
        printf("  %-14s %-7s %7lld ms\n", group.c_str(), status.c_str(),
               static_cast<long long>(result.milliseconds));
        if (!result.details.empty()) printf("%s\n", indented(result.details, "      ").c_str());
        fflush(stdout);
        // result is moved from here, so the printing has to come first.
        results.push_back(std::move(result));
    }

    std::vector<std::string> failed;
    for (const Result &r : results)
        if (r.status != "pass") failed.push_back(r.name + " (" + r.status + ")");
    // With no failures the separator and the list are both empty, and the line ends after "0 did
    // not".
    printf("%zu groups: %zu passed, %zu did not%s%s\n", results.size(),
           results.size() - failed.size(), failed.size(), failed.empty() ? "" : ": ",
           joined(failed, ", ").c_str());
    if (!failed.empty())
        printf("replay with: dravel-host validate --module %s --seed %llu --events %lld\n",
               options.modulePath.c_str(), static_cast<unsigned long long>(seed),
               static_cast<long long>(options.events));

    if (!options.jsonPath.empty()) {
        nlohmann::json groups = nlohmann::json::array();
        for (const Result &r : results)
            groups.push_back({{"name", r.name},
                              {"status", r.status},
                              {"details", r.details},
                              {"duration_ms", r.milliseconds}});
        nlohmann::json document = {{"module", options.modulePath},
                                   {"seed", seed},
                                   {"events", options.events},
                                   {"passed", failed.empty()},
                                   {"groups", groups}};
        // Paths and messages need not be UTF-8: bytes that are not become U+FFFD, never an error
        // that would lose the results.
        writeFileAtomically(options.jsonPath,
                            document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) +
                                "\n");
        printf("wrote %s\n", options.jsonPath.c_str());
    }
    return failed.empty() ? 0 : 1;
}

}  // namespace host_tool
