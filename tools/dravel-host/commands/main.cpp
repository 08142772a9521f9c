// dravel-host: shows what a kesmo_Dravel module does without the real host, and checks a module
// binary before it ships. `dravel-host --help` lists the commands, `dravel-host COMMAND --help`
// the options of one; the tables below are both the parser's and the help's.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#include "tools/dravel-host/commands/failure_replay.h"
#include "tools/dravel-host/commands/groups.h"
#include "tools/dravel-host/commands/options.h"
#include "tools/dravel-host/commands/run.h"
#include "tools/dravel-host/commands/serve.h"
#include "tools/dravel-host/commands/validate.h"
#include "tools/dravel-host/engine/replay.h"
#include "tools/dravel-host/files/files.h"
#include "tools/dravel-host/http/http.h"
#include "tools/dravel-host/process/child.h"
#include "tools/dravel-host/process/guard.h"
#include "tools/dravel-host/session/journal.h"
#include "tools/dravel-host/session/session_file.h"
#include "tools/sessions/settings.h"

namespace host_tool {
namespace {

// The statuses main and the commands here return themselves. Statuses 1 and 4 of the text below
// have no constant here, because they come from the functions the commands call.
constexpr int kExitPassed = 0;
constexpr int kExitUsage = 2;
constexpr int kExitInput = 3;

// Printed after the help of one command and after the overview, so a change of any status has to
// be made here too.
inline constexpr char kExitStatus[] =
    "exit status: 0 success; 1 a check group did not pass, or run's files differ from those of\n"
    "--expect; 2 a usage error; 3 bad input (a session file, a module file the host cannot load,\n"
    "an output folder or file) or output that could not be written; 4 (run, serve) the module\n"
    "crashed or did not finish within the time limit. Every failure is one line on standard\n"
    "error, and a failed run writes nothing.\n";

// A relative name, so without --journal the file lands in the folder the server is started from.
inline constexpr char kJournalFile[] = "dravel-live.jsonl";
// The most host calls a random session may make: at the slowest rate validate allows for, their
// time limit stays within the day that --timeout allows at most.
constexpr int64_t kMostEvents = 40'000'000;
// Only this machine can connect to this address; any wider reach has to be asked for with
// --listen.
inline constexpr char kLoopback[] = "127.0.0.1";
constexpr double kServeCallSeconds = 300;  // as run's: a first picture of a full canvas is long

// runCommand reads words()[0] without a check and so relies on minWords = 1. The option names here
// must match the strings it looks up.
const Command kRun{
    .name = "run",
    .words = "SESSION",
    .minWords = 1,
    .maxWords = 1,
    .summary =
        "Replays a drawing session file against the module, in a child process, and writes a PNG\n"
        "of each named redraw and the scene as scene.obj into DIR. A folder used before loses the\n"
        "files the earlier run wrote there (its .dravel-host file lists them); other files in it\n"
        "are left alone. A run of more than two seconds prints its progress. With --expect the\n"
        "files are compared with those in EXPECTED (scene.obj byte for byte, each picture pixel "
        "for\n"
        "pixel): each that differs, is missing or is extra is one line, and exit status 1; each\n"
        "picture that differs gets NAME.diff.png in DIR. --update writes them into EXPECTED "
        "instead.",
    .options = {
        {"--module", "PATH", "the module file to load", Option::required},
        {"--out", "DIR", "the folder for the pictures and scene.obj (made if missing)",
         Option::required},
        {"--timeout", "SECONDS", "the time limit of the whole run (default 300)"},
        {"--expect", "EXPECTED", "the folder of the files the run must make (made by --update)"},
        {"--update", nullptr, "write the run's files into EXPECTED rather than compare"},
    }};

// The defaults named in these texts are only words: validateCommand passes the actual fallbacks,
// so the two have to be changed together.
const Command kValidate{
    .name = "validate",
    .words = "",
    .summary =
        "Runs every check group against the module, each in a child process of its own, several\n"
        "at once; random sessions make N host calls from a seed (a fresh one unless given, always\n"
        "printed), and one that fails is cut down to the few calls that still fail and saved as a\n"
        "session file that `run` replays. The last line is the verdict: \"validate: PASSED N\n"
        "groups\" or \"validate: FAILED K of N groups: NAMES\", with exit status 0 or 1.",
    .options = {
        {"--module", "PATH", "the module file to check", Option::required},
        {"--seed", "N", "the random sessions' seed, to replay an earlier run"},
        {"--events", "N", "host calls per random session (default 100000)"},
        {"--json", "FILE", "also write the results as JSON to FILE"},
        {"--group", "NAME", "run only this group (see list-groups); may be repeated",
         Option::repeated},
        {"--timeout", "SECONDS", "the time limit of each group and of the loading check"},
        {"--exclude", "GROUP=REASON",
         "leave GROUP out, reported as skipped for REASON; may be repeated", Option::repeated},
        {"--repeat", "N", "run every group N times, each round with the next seed (default 1)"},
        {"--jobs", "N", "groups run at once (default: one per processor)"},
        {"--junit", "FILE", "also write the results as a JUnit XML report to FILE"},
        {"--save-failure", "FILE",
         "a failing random session, cut down (default: dravel-failure-SEED.json)"},
    }};

// No positional words: the starting session comes through --session, and without it serveCommand
// starts from quadLayout(). The defaults told here are set again as fallbacks in serveCommand.
const Command kServe{
    .name = "serve",
    .words = "",
    .summary =
        "Serves a page on which to draw with the module by hand, and its JSON API, on 127.0.0.1\n"
        "unless told otherwise. Every action is a session step, written to the journal at once;\n"
        "`run` replays the journal. Ctrl-C stops.",
    .options = {
        {"--module", "PATH", "the module file to load", Option::required},
        {"--session", "FILE",
         "viewports and first steps (default: perspective, top, front, right)"},
        {"--port", "N", "the port (default 0: a free one, printed)"},
        {"--listen", "ADDR", "the address to listen on (default 127.0.0.1)"},
        {"--journal", "FILE", "where the session so far is kept (default dravel-live.jsonl)"},
        {"--timeout", "SECONDS", "the time limit of each call of the module (default 300)"},
    }};

const Command kListGroups{.name = "list-groups",
                          .words = "",
                          .summary = "Prints the check groups, one a line.",
                          .options = {}};

// The hidden commands by which validate runs its children.
const Command kRunGroup{.name = "--run-group",
                        .words = "GROUP",
                        .minWords = 1,
                        .maxWords = 1,
                        .summary = "",
                        .options = {{"--module", "PATH", "", Option::required},
                                    {"--seed", "N", ""},
                                    {"--events", "N", ""},
                                    {"--report", "FILE", "", Option::required},
                                    {"--save-failure", "FILE", ""},
                                    {"--shrink-seconds", "SECONDS", ""}}};
// The module is the positional word here, not --module as in the other child commands, and
// probeModuleChild reads it so.
const Command kProbeModule{.name = "--probe-module",
                           .words = "PATH",
                           .minWords = 1,
                           .maxWords = 1,
                           .summary = "",
                           .options = {{"--report", "FILE", "", Option::required}}};
const Command kPlayFailure{.name = "--play-failure",
                           .words = "FILE",
                           .minWords = 1,
                           .maxWords = 1,
                           .summary = "",
                           .options = {{"--module", "PATH", "", Option::required},
                                       {"--report", "FILE", "", Option::required}}};
// The child's side of a session replay. It takes no --expect or --update, so the comparison is no
// part of what this child is asked to do.
const Command kReplay{.name = "--replay",
                      .words = "SESSION",
                      .minWords = 1,
                      .maxWords = 1,
                      .summary = "",
                      .options = {{"--module", "PATH", "", Option::required},
                                  {"--out", "DIR", "", Option::required},
                                  {"--report", "FILE", "", Option::required}}};

// A command and what it does with its arguments.
struct Entry {
    // A reference, not a copy: the entry shows the very table that the parser and the help use,
    // which must live as long as the entry. The constants above do.
    const Command &command;
    // Returns the exit status of the program; failures may also be thrown, and main turns those
    // into a status.
    int (*run)(const Arguments &args);
};

// Turns the arguments into RunOptions and picks between two kinds of replay: a failure session
// goes to runFailureSession, everything else to runSession. Interrupts are set up first, so that
// they are handled before any child is started.
int runCommand(const Arguments &args) {
    stopOnInterrupt();
    RunOptions options;
    options.sessionPath = args.words()[0];
    options.modulePath = args.text("--module");
    options.outPath = args.text("--out");
    options.timeoutSeconds = args.seconds("--timeout", kRunSeconds);
    options.expectPath = args.text("--expect");
    options.update = args.flag("--update");
    // Checked before the session file is opened, so a wrong command line is reported as usage
    // (status 2) even when the file is bad too.
    if (options.update && options.expectPath.empty())
        throw UsageError(
            "run: --update needs --expect EXPECTED, the folder to write the files into");
    // A session that validate saved, cut down from a failing random session.
    if (isFailureSession(options.sessionPath)) {
        // Refused instead of ignored: an --expect that compared nothing would look like a passed
        // comparison.
        if (!options.expectPath.empty())
            throw InputError(options.sessionPath +
                             " is a failure session, which makes no files to compare (--expect)");
        return runFailureSession(options.sessionPath, options.modulePath, options.outPath,
                                 options.timeoutSeconds);
    }
    return runSession(options);
}

// Sets up the server in an order that matters: the journal is checked before anything can empty
// it, the session is read, the guard is installed, and only then are Live and the HTTP server
// made. Returns once the server has stopped.
int serveCommand(const Arguments &args) {
    const std::string modulePath = args.text("--module");
    const std::string sessionPath = args.text("--session");
    const std::string address = args.text("--listen", kLoopback);
    // The bounds 0 to 65535 make the cast lossless. With 0 the system picks a free port, which is
    // read back from the server below.
    const auto port = static_cast<uint16_t>(args.integer("--port", 0, 0, 65535));
    const std::string journal = args.text("--journal", kJournalFile);
    const double timeout = args.seconds("--timeout", kServeCallSeconds);

    // Comes before the check for held data, whose message would advise continuing the journal with
    // --session, which is no help when the same file was named for both. sessionPath is empty when
    // not given and is passed over.
    for (const std::string &input : {modulePath, sessionPath})
        if (!input.empty() && sameFile(journal, input))
            throw InputError("--journal " + journal + " is the input file " + input +
                             "; the journal is written over as the session goes on");
    // A journal is emptied when a server starts on it: an earlier session's, or any other file
    // with something in it, is kept and the server refused.
    refuseIfHeld(journal);  // a running server's, which is said as such
    // A journal that exists but is empty passes and is used as it is.
    if (holdsData(journal)) {
        std::ifstream in(fsPath(journal), std::ios::binary);
        std::string head(64, '\0');
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        // A file shorter than 64 bytes leaves the rest of head as zeros; cutting to gcount keeps
        // only what was read, so a 20-byte file gives isJournal 20 characters.
        head.resize(static_cast<size_t>(in.gcount()));
        throw InputError("--journal " + journal +
                         (isJournal(head)
                              ? " holds an earlier session, which a new one would empty; continue "
                                "it with --session " +
                                    journal + " --journal NEW.jsonl, or name another journal"
                              : " holds a file that is not a journal, which serve would empty; "
                                "name another journal") +
                         " with --journal");
    }
    // Whatever serve itself can write, up to what it keeps, and nothing past that: a pipe or a
    // device that never ends is refused at the bound. A journal is read a line at a time.
    SessionFile start =
        sessionPath.empty()
            ? quadLayout()
            : readSession(sessionPath, {kMaxSessionFileBytes, kMaxSteps, kMaxPoints});
    // The module runs in this process: a crash or a hang in it ends the server with one line,
    // and the journal, written before each step reaches the module, replays to that very call.
    guard::install(timeout);
    // Made after guard::install, so that whatever it does with the module is already under the
    // time limit.
    Live live(modulePath, std::move(start), journal);
    std::unique_ptr<http::Server> server;
    try {
        // Both handlers work on live, the first through a reference. live is declared before
        // server and so is destroyed after it; swapping the two would leave the server with
        // handlers to a dead object.
        server = std::make_unique<http::Server>(
            address, port, [&live](const http::Request &request) { return live.handle(request); },
            live.channelHandler());
    } catch (const std::runtime_error &e) {
        // A failure to listen, such as a port in use, is the user's input. Left alone it would
        // still end with status 3, but main would print "serve failed: " before it.
        throw InputError(e.what());
    }
    // The server is asked for the port instead of using the argument, which may have been 0.
    const std::string portText = std::to_string(server->port());
    // An IPv6 address holds colons itself and needs brackets in a URL: "::1" with port 8080
    // becomes "[::1]:8080".
    const std::string hostPort =
        (address.find(':') != std::string::npos ? "[" + address + "]" : address) + ":" + portText;
    // The accepted host names include the port, which is known only once the server exists; they
    // must be set before run starts answering requests.
    live.allowHosts(http::hostNames(address, server->port()));
    // A warning only: the server goes on. It goes to standard error, so a program that reads the
    // address from standard output is not disturbed.
    if (!http::isLoopback(address))
        fprintf(stderr,
                "dravel-host: warning: listening on %s: anyone who can reach this address can "
                "drive the module and read its session\n",
                address.c_str());
    printf("serving http://%s/\n", hostPort.c_str());
    printf("  module %s, journal %s; Ctrl-C stops\n", modulePath.c_str(), journal.c_str());
    fflush(stdout);
    // Blocks until the server is stopped, so the address has to be printed and flushed before this
    // call.
    server->run(true);
    printf("stopped: %zu steps in %s\n", live.session().steps.size(), journal.c_str());
    return kExitPassed;
}

// Fills ValidateOptions from the command line and leaves the work, and the choice between status 0
// and 1, to validate.
int validateCommand(const Arguments &args) {
    stopOnInterrupt();
    ValidateOptions options;
    options.modulePath = args.text("--module");
    // Kept apart from the value because 0 is a valid seed: "--seed 0" repeats that very run, while
    // no --seed asks for a fresh one.
    options.seedGiven = args.given("--seed");
    options.seed = args.unsignedInteger("--seed", 0);
    options.events = args.integer("--events", sessions::kDefaultEvents, 1, kMostEvents);
    options.jsonPath = args.text("--json");
    // 0 stands for no limit given and leaves the choice to validate.
    options.timeoutSeconds = args.seconds("--timeout", 0);
    options.groups = args.all("--group");
    for (const std::string &exclusion : args.all("--exclude")) {
        // Splits at the first '=', so a reason may hold more of them: "A=b=c" leaves out A for
        // "b=c". "A", "=b" and "A=" are refused, so no group is skipped without a name and a
        // reason.
        const size_t equals = exclusion.find('=');
        if (equals == 0 || equals == std::string::npos || equals + 1 == exclusion.size())
            throw UsageError(
                "--exclude takes GROUP=REASON, a group and why it is left out, not \"" + exclusion +
                "\"");
        options.excluded.push_back({exclusion.substr(0, equals), exclusion.substr(equals + 1)});
    }
    // The upper bound is what makes the narrowing to int lossless, here and for --jobs.
    options.repeat = static_cast<int>(args.integer("--repeat", 1, 1, INT32_MAX));
    // The fallback 0 lies below the least number a user may give, 1, so validate can tell "not
    // given" from any choice.
    options.jobs = static_cast<int>(args.integer("--jobs", 0, 1, INT32_MAX));
    options.junitPath = args.text("--junit");
    options.failurePath = args.text("--save-failure");
    return validate(options);
}

int listGroupsCommand(const Arguments &) {
    listGroups();
    return kExitPassed;
}

int probeModuleChild(const Arguments &args) {
    return probeModuleInChild(args.words().at(0), args.text("--report"));
}

// The child commands only unpack their arguments. What they find goes to the parent through the
// --report file, which is why that option is required for each of them.
int playFailureChild(const Arguments &args) {
    return playFailureInChild(args.words().at(0), args.text("--module"), args.text("--report"));
}

int replayChild(const Arguments &args) {
    return replayInChild(args.words().at(0), args.text("--module"), args.text("--out"),
                         args.text("--report"));
}

int runGroupChild(const Arguments &args) {
    // Filled by position in the order of GroupRun's fields: module, seed, events, failure path,
    // shrink seconds. A field added in the middle of the struct would shift the values after it.
    GroupRun run{args.text("--module"), args.unsignedInteger("--seed", 0),
                 args.integer("--events", sessions::kDefaultEvents, 1, kMostEvents),
                 args.text("--save-failure"), args.seconds("--shrink-seconds", 0)};
    return runGroupInChild(args.words().at(0), run, args.text("--report"));
}

// The order here is the order in which the overview lists the commands. A new command needs its
// table above and an entry here; dispatch and the help then find it.
const Entry kCommands[] = {{kRun, runCommand},
                           {kValidate, validateCommand},
                           {kServe, serveCommand},
                           {kListGroups, listGroupsCommand}};
// Kept out of kCommands so that neither the overview nor usageFor shows them.
const Entry kChildCommands[] = {{kRunGroup, runGroupChild},
                                {kProbeModule, probeModuleChild},
                                {kReplay, replayChild},
                                {kPlayFailure, playFailureChild}};

std::string overview() {
    std::string text = "usage:\n";
    for (const Entry &e : kCommands) {
        std::string line = usageLine(e.command);
        // Indents the further lines of a usage text under its first. Each step passes the line
        // break and the two spaces just put in: in "a\nb" the break is at 1, the text becomes "a\n
        // b", and the search goes on at 4, the b.
        for (size_t at = 0; (at = line.find('\n', at)) != std::string::npos; at += 3)
            line.insert(at + 1, "  ");
        text += "  " + line + "\n";
    }
    return text + "\n'dravel-host COMMAND --help' says more about each.\n";
}

// Finds the command by exact name, the child commands first, and returns its status. Arguments are
// parsed only after a match, so an unknown command is reported as such whatever follows it.
int dispatch(const std::string &word, const std::vector<std::string> &rest) {
    for (const Entry &e : kChildCommands)
        if (word == e.command.name) {
            // Called before the arguments are parsed, so that it holds for all of the child's
            // work.
            endWithParent();
            return e.run(Arguments(e.command, rest));
        }
    for (const Entry &e : kCommands) {
        if (word != e.command.name) continue;
        Arguments args(e.command, rest);
        // Help is answered before run is called, so asking for it never loads a module or touches
        // a file.
        if (args.help()) {
            printf("%s\n%s", helpText(e.command).c_str(), kExitStatus);
            return kExitPassed;
        }
        return e.run(args);
    }
    if (word == "--help" || word == "-h" || word == "help") {
        printf("%s\n%s", overview().c_str(), kExitStatus);
        return kExitPassed;
    }
    // word is empty when the program is started without arguments. The error makes main print the
    // overview and return 2, whereas --help prints it with status 0.
    throw UsageError(word.empty() ? "no command" : "unknown command \"" + word + "\"");
}

// The usage of the command named first, or of them all.
std::string usageFor(const std::string &word) {
    // Only kCommands is searched: a wrong use of a child command gets the overview, like an
    // unknown word.
    for (const Entry &e : kCommands)
        if (word == e.command.name)
            return "usage: " + usageLine(e.command) + "\n'dravel-host " + e.command.name +
                   " --help' says more.\n";
    return overview();
}

// Sets up the streams and GoogleTest, runs the command, and turns every std::exception that gets
// out of it into one message and a status. No command has to print its own errors or exit by
// itself.
int main(int argc, char **argv) {
    // Progress and results appear as they happen, also where standard output is a pipe (under
    // Wine it always is). The Windows C runtime takes line buffering for full buffering.
#ifdef _WIN32
    setvbuf(stdout, nullptr, _IONBF, 0);
    // The program's code page is UTF-8 (its manifest): a console shows its messages as such.
    SetConsoleOutputCP(CP_UTF8);
#else
    // Has to come before anything is written, since setvbuf is valid only on a stream not yet
    // used.
    setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
#endif
    // Errors appear at once and are not lost if the process ends abruptly.
    setvbuf(stderr, nullptr, _IONBF, 0);
    // The check groups register with GoogleTest; its own flags are not offered on this command
    // line.
    int gtestArgc = 1;
    // With a count of 1 GoogleTest sees only the program name, so an option meant for a command
    // cannot be taken by it. It must run before dispatch, because the list of groups is read from
    // the registered suites.
    testing::InitGoogleTest(&gtestArgc, argv);
    const std::string word = argc > 1 ? argv[1] : "";
    int status = kExitPassed;
    try {
        // std::min keeps the start within argv: with argc 1 both ends are argv + 1 and the list is
        // empty, while with argc 4 it holds the last two arguments.
        status = dispatch(word, std::vector<std::string>(argv + std::min(argc, 2), argv + argc));
    } catch (const UsageError &e) {
        // The usage follows the message and is that of the command named, if there is one.
        fprintf(stderr, "dravel-host: %s\n%s", e.what(), usageFor(word).c_str());
        return kExitUsage;
    } catch (const InputError &e) {
        fprintf(stderr, "dravel-host: %s\n", e.what());
        // An error may be just the result of the interrupt; ending by the signal then takes
        // precedence over status 3.
        endIfInterrupted();
        return kExitInput;
    } catch (const std::exception &e) {
        // Errors of no expected kind, such as one from the standard library, name the command,
        // since their own text may not tell what was being done.
        fprintf(stderr, "dravel-host: %s failed: %s\n", word.c_str(), e.what());
        endIfInterrupted();
        return kExitInput;
    }
    // An interrupted command has ended its children and removed what it staged: it ends as the
    // signal would have ended it.
    endIfInterrupted();
    // Output that did not reach its file is a failure, not a success with nothing shown.
    const bool flushed = fflush(stdout) == 0;
    // A successful flush is not enough: an earlier write may have failed and lost its data, which
    // only the stream's error flag still shows. errno is quoted just for a flush that failed, as
    // it would be stale in the other case.
    if (!flushed || ferror(stdout)) {
        fprintf(stderr, "dravel-host: cannot write the standard output%s%s\n", flushed ? "" : ": ",
                flushed ? "" : strerror(errno));
        return kExitInput;
    }
    // Whatever the command returned, 1 and 4 included, passes through unchanged.
    return status;
}

}  // namespace
}  // namespace host_tool

// The qualified name matters: a plain main here would call this function itself.
int main(int argc, char **argv) { return host_tool::main(argc, argv); }
