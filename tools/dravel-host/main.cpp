// dravel-host: shows what a kesmo_Dravel module does without the real host, and checks a module
// binary before it ships.
//
//   dravel-host run SESSION --module PATH --out DIR
//   dravel-host validate --module PATH [--seed N] [--events N] [--json FILE] [--junit FILE]
//                        [--group NAME]... [--exclude GROUP=REASON]... [--timeout SECONDS]
//                        [--repeat N] [--jobs N] [--save-failure FILE]
//   dravel-host list-groups
//
// Exit status: 0 success; 1 a check group did not pass; 2 a usage error; 3 bad input (a session
// file, a module file, an output folder) or a run that could not finish, with a message on
// standard error and nothing half-written.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/dravel-host/failure_replay.h"
#include "tools/dravel-host/files.h"
#include "tools/dravel-host/groups.h"
#include "tools/dravel-host/replay.h"
#include "tools/dravel-host/session_file.h"
#include "tools/dravel-host/validate.h"
#include "tools/sessions/settings.h"

namespace host_tool {
namespace {

// Status 1 has no constant here: main returns it only when a command hands on such a result from
// the function it calls, as validateCommand does with validate().
constexpr int kExitPassed = 0;
constexpr int kExitUsage = 2;
constexpr int kExitInput = 3;

inline constexpr char kObjName[] = "scene.obj";

inline constexpr char kUsage[] =
    "usage:\n"
    "  dravel-host run SESSION --module PATH --out DIR\n"
    "      replays a drawing session file against the module; writes a PNG of each redraw and the\n"
    "      scene as scene.obj into DIR\n"
    "  dravel-host validate --module PATH [--seed N] [--events N] [--json FILE] [--junit FILE]\n"
    "                       [--group NAME]... [--exclude GROUP=REASON]... [--timeout SECONDS]\n"
    "                       [--repeat N] [--jobs N] [--save-failure FILE]\n"
    "      runs every check group against the module, each in a child process, N at a time\n"
    "      (default: one per processor), R rounds with seeds from N on (default: a fresh one,\n"
    "      printed); random sessions make N host calls (default 100000), and one that fails is\n"
    "      cut down and saved as a session file for run (default dravel-failure-SEED.json\n"
    "      beside the JSON report, or here); the last line is the verdict,\n"
    "      \"validate: PASSED N groups\" or \"validate: FAILED K of N groups: NAMES\"\n"
    "  dravel-host list-groups\n";

// A type of its own, so that main can answer a mistake on the command line with the usage text and
// status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The command line after the command word: positional words and --options with a value each
// (--group may come more than once).
struct Arguments {
    // For "run a.json --module m --out d", words holds "a.json" and options holds --module with
    // "m" and --out with "d".
    std::vector<std::string> words;
    std::multimap<std::string, std::string> options;

    // Parses from argv[first] on and throws UsageError at the first option not in known or without
    // a value. Whatever follows an option is its value, even if it starts with two dashes. The
    // form --seed=5 is not split, so it is an unknown option.
    Arguments(int argc, char **argv, int first, const std::vector<std::string> &known) {
        for (int i = first; i < argc; ++i) {
            std::string a = argv[i];
            if (a.rfind("--", 0) != 0) {
                words.push_back(a);
                continue;
            }
            if (std::find(known.begin(), known.end(), a) == known.end())
                throw UsageError("unknown option " + a);
            if (i + 1 >= argc) throw UsageError(a + " needs a value");
            // The increment steps over the value, so that the loop does not take it for a word.
            options.emplace(a, argv[++i]);
        }
    }

    // The value of an option that may come once at most. An optional one left out gives "", the
    // same as one given an empty value, so callers cannot tell these apart.
    std::string one(const std::string &option, bool required) const {
        auto count = options.count(option);
        if (count > 1) throw UsageError(option + " given twice");
        if (count == 0) {
            if (required) throw UsageError(option + " is required");
            return "";
        }
        return options.find(option)->second;
    }

    // Reads a number that must fill the whole text: "12x", "+5", a value too big for Number and,
    // for an unsigned Number, "-1" are all usage errors. The fallback is returned without being
    // held against lowest, so it can be a value that the user cannot type.
    template <typename Number>
    Number number(const std::string &option, Number fallback, Number lowest) const {
        std::string text = one(option, false);
        if (text.empty()) return fallback;
        Number value{};
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || end != text.data() + text.size() || value < lowest)
            throw UsageError(option + " takes a number of at least " + std::to_string(lowest) +
                             ", not \"" + text + "\"");
        return value;
    }
};

// Replays one session: the pictures and the scene are all staged in the output folder first, then
// committed together, and only then reported.
int runCommand(const Arguments &args) {
    if (args.words.size() != 1) throw UsageError("run takes one session file");
    const std::string sessionPath = args.words[0];
    const std::string modulePath = args.one("--module", true);
    // A session saved from a failed check takes another path, with its own runner and its own exit
    // status; nothing below applies to it.
    if (isFailureSession(sessionPath))
        return runFailureSession(sessionPath, modulePath, args.one("--out", true));
    // Everything that can be checked before the work is checked first.
    SessionFile session = readSession(sessionPath);
    OutputFolder out(args.one("--out", true));
    Replay result = replay(session, modulePath);

    for (const Picture &picture : result.pictures)
        out.stage(picture.name + ".png", encodePng(picture.image));
    out.stage(kObjName, result.obj);
    out.commit();

    // Printed after commit(), so that no file is called written if staging or committing threw.
    printf("dravel-host run %s on %s\n", sessionPath.c_str(), modulePath.c_str());
    for (const std::string &note : result.notes) printf("  %s\n", note.c_str());
    printf("  strokes recorded: %d, points: %zu, objects: %zu, polygons: %zu\n",
           result.strokesRecorded, result.points, result.objects, result.polygons);
    for (const Picture &picture : result.pictures)
        printf("  wrote %s (viewport %d, %d x %d)\n", out.pathOf(picture.name + ".png").c_str(),
               picture.viewport, picture.image.width, picture.image.height);
    printf("  wrote %s\n", out.pathOf(kObjName).c_str());
    return kExitPassed;
}

// Turns the options into ValidateOptions, whose verdict becomes the exit status. The checks here
// come before validate() is called, so a mistyped option starts no work.
int validateCommand(const Arguments &args) {
    if (!args.words.empty()) throw UsageError("validate takes no words besides its options");
    ValidateOptions options;
    options.modulePath = args.one("--module", true);
    // number() gives 0 both for no --seed and for "--seed 0"; this flag keeps the two apart.
    options.seedGiven = !args.one("--seed", false).empty();
    options.seed = args.number<uint64_t>("--seed", 0, 0);
    options.events = args.number<int64_t>("--events", sessions::kDefaultEvents, 0);
    options.jsonPath = args.one("--json", false);
    // 0 stands for no --timeout: typing a number below 1 is refused.
    options.timeoutSeconds = args.number<double>("--timeout", 0, 1);
    // Equal keys of a multimap keep the order they were added in, so the groups come in
    // command-line order.
    for (auto [it, end] = args.options.equal_range("--group"); it != end; ++it)
        options.groups.push_back(it->second);
    for (auto [it, end] = args.options.equal_range("--exclude"); it != end; ++it) {
        // The first equals sign splits, so "a=b=c" leaves out group "a" for the reason "b=c". "a",
        // "=b" and "a=" are refused: both halves must have text.
        const size_t equals = it->second.find('=');
        if (equals == 0 || equals == std::string::npos || equals + 1 == it->second.size())
            throw UsageError(
                "--exclude takes GROUP=REASON, a group and why it is left out, not \"" +
                it->second + "\"");
        options.excluded.push_back({it->second.substr(0, equals), it->second.substr(equals + 1)});
    }
    options.repeat = args.number<int>("--repeat", 1, 1);
    // Here too 0 means not given, since --jobs itself must be at least 1.
    options.jobs = args.number<int>("--jobs", 0, 1);
    options.junitPath = args.one("--junit", false);
    options.failurePath = args.one("--save-failure", false);
    return validate(options);
}

// The hidden commands by which validate runs its children.
int childCommand(const std::string &command, const Arguments &args) {
    // Both children need a report path, so it is asked for before the commands part ways.
    const std::string report = args.one("--report", true);
    // The one word is the module's path for a probe, but the group's name for a group run, which
    // takes its module from --module.
    if (command == "--probe-module") return probeModuleInChild(args.words.at(0), report);
    // Filled by position, so the values must stay in the order of GroupRun's fields.
    GroupRun run{args.one("--module", true), args.number<uint64_t>("--seed", 0, 0),
                 args.number<int64_t>("--events", sessions::kDefaultEvents, 0),
                 args.one("--save-failure", false), args.number<double>("--shrink-seconds", 0, 0)};
    return runGroupInChild(args.words.at(0), run, report);
}

int main(int argc, char **argv) {
    // The check groups register with GoogleTest; its own flags are not offered on this command
    // line.
    int gtestArgc = 1;
    // With a count of 1 GoogleTest sees the program's name alone.
    testing::InitGoogleTest(&gtestArgc, argv);
    // Stays empty when no command is given, which falls through to the "no command" error below.
    const std::string command = argc > 1 ? argv[1] : "";
    try {
        // Parsing starts at 2, past the program's name and the command word. Each command lists
        // its own options, so one that belongs to another command is refused as unknown. Arguments
        // is built inside the try, so its errors are caught below.
        if (command == "run") return runCommand(Arguments(argc, argv, 2, {"--module", "--out"}));
        if (command == "validate")
            return validateCommand(
                Arguments(argc, argv, 2,
                          {"--module", "--seed", "--events", "--json", "--group", "--timeout",
                           "--exclude", "--repeat", "--jobs", "--junit", "--save-failure"}));
        if (command == "list-groups") {
            listGroups();
            return kExitPassed;
        }
        // These look like options but stand where the command word does, so they are compared here
        // and never reach Arguments.
        if (command == "--run-group" || command == "--probe-module")
            return childCommand(
                command, Arguments(argc, argv, 2,
                                   {"--module", "--seed", "--events", "--report", "--save-failure",
                                    "--shrink-seconds"}));
        // Help that was asked for goes to standard output with status 0; after a mistake the same
        // text goes to standard error with status 2.
        if (command == "--help" || command == "-h" || command == "help") {
            printf("%s", kUsage);
            return kExitPassed;
        }
        throw UsageError(command.empty() ? "no command" : "unknown command \"" + command + "\"");
    } catch (const UsageError &e) {
        fprintf(stderr, "dravel-host: %s\n%s", e.what(), kUsage);
        return kExitUsage;
    } catch (const InputError &e) {
        // The command line was well formed here, so the usage text is left out.
        fprintf(stderr, "dravel-host: %s\n", e.what());
        return kExitInput;
    }
}

}  // namespace
}  // namespace host_tool

// The main it calls sits in an unnamed namespace, whose names can still be reached through
// host_tool.
int main(int argc, char **argv) { return host_tool::main(argc, argv); }
