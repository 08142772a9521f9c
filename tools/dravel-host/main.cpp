// dravel-host: shows what a kesmo_Dravel module does without the real host, and checks a module
// binary before it ships. `dravel-host --help` lists the commands, `dravel-host COMMAND --help`
// the options of one; the tables below are both the parser's and the help's.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/dravel-host/files.h"
#include "tools/dravel-host/groups.h"
#include "tools/dravel-host/options.h"
#include "tools/dravel-host/replay.h"
#include "tools/dravel-host/session_file.h"
#include "tools/dravel-host/validate.h"
#include "tools/sessions/settings.h"

namespace host_tool {
namespace {

constexpr int kExitPassed = 0;
constexpr int kExitUsage = 2;
constexpr int kExitInput = 3;

inline constexpr char kExitStatus[] =
    "exit status: 0 success; 1 a check group did not pass; 2 a usage error; 3 bad input (a\n"
    "session file, a module file, an output folder or file) or output that could not be\n"
    "written, with a message on standard error and nothing half-written\n";

inline constexpr char kObjName[] = "scene.obj";

const Command kRun{
    "run", "SESSION", 1, 1,
    "Replays a drawing session file against the module and writes a PNG of each named redraw and\n"
    "the scene as scene.obj into DIR.",
    {
        {"--module", "PATH", "the module file to load", Option::required},
        {"--out", "DIR", "the folder for the pictures and scene.obj (made if missing)",
         Option::required},
    }};

const Command kValidate{
    "validate", "", 0, 0,
    "Runs every check group against the module, each in a child process of its own; random\n"
    "sessions make N host calls from a seed (a fresh one unless given, always printed).",
    {
        {"--module", "PATH", "the module file to check", Option::required},
        {"--seed", "N", "the random sessions' seed, to replay an earlier run"},
        {"--events", "N", "host calls per random session (default 100000)"},
        {"--json", "FILE", "also write the results as JSON to FILE"},
        {"--group", "NAME", "run only this group (see list-groups); may be repeated",
         Option::repeated},
        {"--timeout", "SECONDS", "the time limit of each group and of the loading check"},
    }};

const Command kListGroups{"list-groups", "", 0, 0, "Prints the check groups, one a line.", {}};

const Command *const kCommands[] = {&kRun, &kValidate, &kListGroups};

// The hidden commands by which validate runs its children.
const Command kRunGroup{"--run-group", "GROUP", 1, 1, "", {
    {"--module", "PATH", "", Option::required}, {"--seed", "N", ""}, {"--events", "N", ""},
    {"--report", "FILE", "", Option::required}}};
const Command kProbeModule{"--probe-module", "PATH", 1, 1, "", {
    {"--report", "FILE", "", Option::required}}};

std::string overview() {
    std::string text = "usage:\n";
    for (const Command *c : kCommands) {
        std::string line = usageLine(*c);
        for (size_t at = 0; (at = line.find('\n', at)) != std::string::npos; at += 3)
            line.insert(at + 1, "  ");
        text += "  " + line + "\n";
    }
    return text + "\n'dravel-host COMMAND --help' says more about each.\n";
}

int runCommand(const Arguments &args) {
    const std::string sessionPath = args.words()[0];
    const std::string modulePath = args.text("--module");
    // Everything that can be checked before the work is checked first.
    SessionFile session = readSession(sessionPath);
    OutputFolder out(args.text("--out"));
    Replay result = replay(session, modulePath);

    for (const Picture &picture : result.pictures)
        out.stage(picture.name + ".png", encodePng(picture.image));
    out.stage(kObjName, result.obj);
    out.commit();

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

int validateCommand(const Arguments &args) {
    ValidateOptions options;
    options.modulePath = args.text("--module");
    options.seedGiven = args.given("--seed");
    options.seed = args.unsignedInteger("--seed", 0);
    options.events = args.integer("--events", sessions::kDefaultEvents, 0, INT64_MAX);
    options.jsonPath = args.text("--json");
    options.timeoutSeconds = args.seconds("--timeout", 0);
    options.groups = args.all("--group");
    return validate(options);
}

int childCommand(const Command &command, const Arguments &args) {
    const std::string report = args.text("--report");
    if (&command == &kProbeModule) return probeModuleInChild(args.words().at(0), report);
    GroupRun run{args.text("--module"), args.unsignedInteger("--seed", 0),
                 args.integer("--events", sessions::kDefaultEvents, 0, INT64_MAX)};
    return runGroupInChild(args.words().at(0), run, report);
}

int dispatch(const std::string &word, const std::vector<std::string> &rest) {
    for (const Command *c : {&kRunGroup, &kProbeModule})
        if (word == c->name) return childCommand(*c, Arguments(*c, rest));
    for (const Command *c : kCommands) {
        if (word != c->name) continue;
        Arguments args(*c, rest);
        if (args.help()) {
            printf("%s\n%s", helpText(*c).c_str(), kExitStatus);
            return kExitPassed;
        }
        if (c == &kRun) return runCommand(args);
        if (c == &kValidate) return validateCommand(args);
        listGroups();
        return kExitPassed;
    }
    if (word == "--help" || word == "-h" || word == "help") {
        printf("%s\n%s", overview().c_str(), kExitStatus);
        return kExitPassed;
    }
    throw UsageError(word.empty() ? "no command" : "unknown command \"" + word + "\"");
}

// The usage of the command named first, or of them all.
std::string usageFor(const std::string &word) {
    for (const Command *c : kCommands)
        if (word == c->name)
            return "usage: " + usageLine(*c) + "\n'dravel-host " + c->name +
                   " --help' says more.\n";
    return overview();
}

int main(int argc, char **argv) {
    // Progress and results appear as they happen, also where standard output is a pipe (under
    // Wine it always is). The Windows C runtime takes line buffering for full buffering.
#ifdef _WIN32
    setvbuf(stdout, nullptr, _IONBF, 0);
#else
    setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
#endif
    setvbuf(stderr, nullptr, _IONBF, 0);
    // The check groups register with GoogleTest; its own flags are not offered on this command
    // line.
    int gtestArgc = 1;
    testing::InitGoogleTest(&gtestArgc, argv);
    const std::string word = argc > 1 ? argv[1] : "";
    int status = kExitPassed;
    try {
        status = dispatch(word, std::vector<std::string>(argv + std::min(argc, 2), argv + argc));
    } catch (const UsageError &e) {
        fprintf(stderr, "dravel-host: %s\n%s", e.what(), usageFor(word).c_str());
        return kExitUsage;
    } catch (const InputError &e) {
        fprintf(stderr, "dravel-host: %s\n", e.what());
        return kExitInput;
    } catch (const std::exception &e) {
        fprintf(stderr, "dravel-host: %s failed: %s\n", word.c_str(), e.what());
        return kExitInput;
    }
    // Output that did not reach its file is a failure, not a success with nothing shown.
    const bool flushed = fflush(stdout) == 0;
    if (!flushed || ferror(stdout)) {
        fprintf(stderr, "dravel-host: cannot write the standard output%s%s\n",
                flushed ? "" : ": ", flushed ? "" : strerror(errno));
        return kExitInput;
    }
    return status;
}

}  // namespace
}  // namespace host_tool

int main(int argc, char **argv) { return host_tool::main(argc, argv); }
