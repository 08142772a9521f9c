#include "tools/dravel-host/commands/run.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "tools/dravel-host/commands/expect.h"
#include "tools/dravel-host/commands/options.h"
#include "tools/dravel-host/engine/replay.h"
#include "tools/dravel-host/files/files.h"
#include "tools/dravel-host/process/child.h"
#include "tools/dravel-host/process/child_report.h"
#include "tools/dravel-host/session/session_file.h"

namespace host_tool {
namespace {

// The child's report (child_report.h): a phase event for "load", "start" and "finish", a step
// event before each step, a stage event before a file is written to its staging file, a picture
// event once it is (a later one of the same name replaces it), then kept, mesh, the notes and
// done; or an error event when the run was refused, as an InputError would say.
inline constexpr char kObjName[] = "scene.obj";
constexpr auto kProgressEvery = std::chrono::seconds(2);
constexpr auto kHostWorkPoll = std::chrono::milliseconds(50);

struct KeptField {
    const char *name;
    int64_t Kept::*field;
};

constexpr KeptField kKeptFields[] = {
    {"strokesGiven", &Kept::strokesGiven},
    {"pointsGiven", &Kept::pointsGiven},
    {"strokesKept", &Kept::strokesKept},
    {"pointsKept", &Kept::pointsKept},
    {"strokesPaintOff", &Kept::strokesPaintOff},
    {"pointsPaintOff", &Kept::pointsPaintOff},
    {"strokesPaintOffAfterLoad", &Kept::strokesPaintOffAfterLoad},
    {"strokesBeyondTable", &Kept::strokesBeyondTable},
    {"pointsBeyondTable", &Kept::pointsBeyondTable},
    {"strokesRefused", &Kept::strokesRefused},
    {"pointsRefused", &Kept::pointsRefused},
    {"pointsBeyondStroke", &Kept::pointsBeyondStroke},
    {"pointsOutside", &Kept::pointsOutside},
    {"pointsWithinSpacing", &Kept::pointsWithinSpacing},
};

// What the parent has read of the child's report so far.
struct Progress {
    std::string phase;
    long long step = -1;
    std::vector<std::string> staged;
    Replay replay;
    std::string error;
    bool done = false;

    bool hostsWork = false;  // between a stage event and the next

    void read(Event event, const nlohmann::json &fields) {
        hostsWork = event == Event::stage;
        switch (event) {
        case Event::phase: phase = fields.value("name", ""); break;
        case Event::step: step = fields.value("index", -1LL); break;
        case Event::stage: staged.push_back(textOf(fields.value("file", nlohmann::json()))); break;
        case Event::picture: picture(fields); break;
        case Event::kept:
            for (const KeptField &k : kKeptFields) replay.kept.*k.field = fields.value(k.name, 0LL);
            break;
        case Event::mesh:
            replay.objects = fields.value("objects", size_t{0});
            replay.meshPoints = fields.value("points", size_t{0});
            replay.polygons = fields.value("polygons", size_t{0});
            break;
        case Event::note:
            replay.notes.push_back(textOf(fields.value("text", nlohmann::json())));
            break;
        case Event::error: error = textOf(fields.value("text", nlohmann::json())); break;
        case Event::done: done = true; break;
        default: break;
        }
    }

    void picture(const nlohmann::json &fields) {
        PictureInfo p;
        p.name = textOf(fields.value("name", nlohmann::json()));
        p.viewport = fields.value("viewport", 0);
        p.width = fields.value("width", 0);
        p.height = fields.value("height", 0);
        for (PictureInfo &earlier : replay.pictures)
            if (earlier.name == p.name) {
                earlier = p;
                return;
            }
        replay.pictures.push_back(p);
    }
};

// "steps[4] (freeze)", or what the child was doing before its steps.
std::string whereOf(const Progress &progress, const SessionFile &session,
                    const std::string &modulePath) {
    if (progress.phase == "finish") return "after the last step";
    if (progress.step >= 0 && static_cast<size_t>(progress.step) < session.steps.size()) {
        const Step &step = session.steps[progress.step];
        return step.where + " (" + kindName(step.kind) + ")";
    }
    if (progress.phase == "start") return "starting a session with " + modulePath;
    return "loading " + modulePath;
}

std::string plural(size_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

void printSummary(const Replay &r, const OutputFolder &out) {
    for (const std::string &note : r.notes) printf("  %s\n", note.c_str());
    const Kept &k = r.kept;
    printf("  strokes: %lld given, %lld kept; stroke points: %lld given, %lld kept\n",
           static_cast<long long>(k.strokesGiven), static_cast<long long>(k.strokesKept),
           static_cast<long long>(k.pointsGiven), static_cast<long long>(k.pointsKept));
    for (const std::string &note : keptNotes(k)) printf("  note: %s\n", note.c_str());
    printf("  scene: %s, %s, %s\n", plural(r.objects, "object", "objects").c_str(),
           plural(r.meshPoints, "mesh point", "mesh points").c_str(),
           plural(r.polygons, "polygon", "polygons").c_str());
    for (const PictureInfo &picture : r.pictures)
        printf("  wrote %s (viewport %d, %d x %d)\n", out.pathOf(picture.name + ".png").c_str(),
               picture.viewport, picture.width, picture.height);
    printf("  wrote %s\n", out.pathOf(kObjName).c_str());
}

// A run whose report would be lost is refused before the work, and fails before its files
// are kept (standard output a full disk, say).
void checkStandardOutput() {
    if (fflush(stdout) != 0 || ferror(stdout))
        throw InputError(std::string("cannot write the standard output: ") + strerror(errno));
}

// No file the run writes may be one of its inputs, nor replace anything but a plain file: its
// pictures and scene.obj, the difference pictures that --expect may stage beside them, and with
// --update the files it writes into that folder.
void checkOutputs(const SessionFile &session, const RunOptions &options, const OutputFolder &out,
                  const OutputFolder *expected) {
    std::vector<std::string> outputs{kObjName};
    for (const Step &step : session.steps)
        if (step.kind == Step::Kind::redraw) outputs.push_back(step.picture + ".png");
    auto check = [&](const std::string &path, const std::string &name, const std::string &what) {
        for (const std::string &input : {options.sessionPath, options.modulePath})
            if (sameFile(path, input))
                throw InputError(what + " would write " + name + " over the input file " + input);
        checkPlainOutput(path, what);
    };
    const std::string outWhat = "--out " + options.outPath;
    for (const std::string &name : outputs) check(out.pathOf(name), name, outWhat);
    const bool compares = !options.expectPath.empty() && !options.update;
    for (size_t i = 1; compares && i < outputs.size(); ++i) {
        const std::string difference = differenceName(outputs[i]);
        if (std::find(outputs.begin(), outputs.end(), difference) != outputs.end())
            throw InputError("--expect: the picture " + difference + " of " + options.sessionPath +
                             " has the name of the difference picture of " + outputs[i] +
                             "; give it another name");
        check(out.pathOf(difference), difference, outWhat);
    }
    if (expected)
        for (const std::string &name : outputs)
            check(expected->pathOf(name), name, "--expect " + options.expectPath);
}

// The folder of --expect: a folder there already, or with --update one it can make; never the
// --out folder. With --update, the output folder of the files written there.
std::unique_ptr<OutputFolder> expectedFolder(const RunOptions &options) {
    if (options.expectPath.empty()) return nullptr;
    std::error_code error;
    if (!options.update && !std::filesystem::is_directory(fsPath(options.expectPath), error))
        throw InputError("--expect " + options.expectPath +
                         " is no folder (--update makes it and writes the run's files into it)");
    auto folder = options.update ? std::make_unique<OutputFolder>(options.expectPath) : nullptr;
    if (sameFile(options.expectPath, options.outPath))
        throw InputError("--expect " + options.expectPath +
                         " is the --out folder; the run's files are held against another's");
    return folder;
}

// --expect: the run's staged files against the folder's, and the difference pictures staged
// beside them; with --update, the run's files staged into the folder as well. The lines are
// printed after the summary.
ExpectResult compareOutputs(const Replay &replay, const RunOptions &options, OutputFolder &out,
                            OutputFolder *expected, std::vector<std::string> *differencePictures) {
    std::vector<std::string> made;
    for (const PictureInfo &picture : replay.pictures) made.push_back(picture.name + ".png");
    made.push_back(kObjName);
    auto bytesOf = [&out](const std::string &name) { return readFile(out.stagingPath(name)); };
    auto stageDifference = [&](const std::string &name, const std::string &png) {
        out.stage(name, png);
        differencePictures->push_back(name);
        return out.pathOf(name);
    };
    ExpectResult result = compareWithExpected(
        made, bytesOf, options.expectPath,
        options.update ? std::function<std::string(const std::string &, const std::string &)>()
                       : stageDifference);
    if (expected)
        for (const std::string &name : made) expected->stage(name, bytesOf(name));
    return result;
}

void printExpectation(const ExpectResult &result, const RunOptions &options,
                      const std::vector<std::string> &differencePictures, const OutputFolder &out) {
    for (const std::string &name : differencePictures)
        printf("  wrote %s (the pixels that differ)\n", out.pathOf(name).c_str());
    if (options.update) {
        const size_t changed = result.differences.size() - result.extra.size();
        for (size_t i = 0; i < changed; ++i)
            printf("  update: %s\n", result.differences[i].c_str());
        printf("  expected: wrote %s into %s, %zu of them changed\n",
               plural(result.files - result.extra.size(), "file", "files").c_str(),
               options.expectPath.c_str(), changed);
        return;
    }
    if (result.differences.empty())
        printf("  expected: %s match %s\n", plural(result.files, "file", "files").c_str(),
               options.expectPath.c_str());
    else
        printf("  expected: %zu of %s differ from %s\n", result.differences.size(),
               plural(result.files, "file", "files").c_str(), options.expectPath.c_str());
}

// After --update: what the folder holds that the run did not make is the user's to remove, unless
// dravel-host wrote it there itself.
void noteLeftInExpected(const ExpectResult &result, const RunOptions &options) {
    const std::vector<std::string> after = expectedNames(options.expectPath);
    for (const std::string &name : result.extra)
        printf(std::find(after.begin(), after.end(), name) != after.end()
                   ? "  note: %s still holds %s, which the run does not make: remove it if it is "
                     "not wanted\n"
                   : "  note: %s no longer holds %s, which an earlier run wrote\n",
               options.expectPath.c_str(), name.c_str());
}

}  // namespace

int runSession(const RunOptions &options) {
    // Everything that can be checked before the work is checked first.
    SessionFile session = readSession(options.sessionPath);
    if (!isFile(options.modulePath)) throw InputError("no module file " + options.modulePath);
    OutputFolder out(options.outPath);
    std::unique_ptr<OutputFolder> expected = expectedFolder(options);
    checkOutputs(session, options, out, expected.get());

    printf("dravel-host run %s on %s\n", options.sessionPath.c_str(), options.modulePath.c_str());
    for (const std::string &note : session.notes) printf("  note: %s\n", note.c_str());
    checkStandardOutput();
    const std::string reportPath = temporaryFile("dravel-host-run");
    ReportReader reader(reportPath);
    Progress progress;
    auto read = [&progress](Event event, const nlohmann::json &fields) {
        progress.read(event, fields);
    };
    const auto start = std::chrono::steady_clock::now();
    auto reported = start;
    auto tick = [&] {
        const auto now = std::chrono::steady_clock::now();
        if (now - reported < kProgressEvery) return;
        reported = now;
        reader.readNew(read);
        const long long done = progress.step < 0 ? 0 : progress.step;
        fprintf(stderr, "           run: %lld of %zu steps done, at %s\n", done,
                session.steps.size(), whereOf(progress, session, options.modulePath).c_str());
    };
    // The time limit is the module's: the host's own work in the child (a picture's encoding)
    // is not counted, read from the report every few polls.
    auto lastRead = start;
    auto hostsWork = [&] {
        const auto now = std::chrono::steady_clock::now();
        if (now - lastRead >= kHostWorkPoll) {
            lastRead = now;
            reader.readNew(read);
        }
        return progress.hostsWork;
    };
    // The child reads the session again: a pipe or a device (/dev/stdin) can be read once only,
    // so the child gets the session as read here, in a file of its own.
    std::string replayed = options.sessionPath;
    if (!isFile(options.sessionPath)) {
        replayed = temporaryFile("dravel-host-session");
        writeFile(replayed, writeSession(session));
    }
    ChildResult child = runSelf({"--replay", replayed, "--module", options.modulePath, "--out",
                                 options.outPath, "--report", reportPath},
                                options.timeoutSeconds, tick, hostsWork);
    reader.readNew(read);
    std::error_code error;
    std::filesystem::remove(fsPath(reportPath), error);
    if (replayed != options.sessionPath) std::filesystem::remove(fsPath(replayed), error);
    // Whatever the child staged goes: renamed below, or removed with the folder object.
    for (const std::string &name : progress.staged) out.adopt(name);

    if (child.interrupted) {
        fprintf(stderr, "dravel-host: interrupted at %s; nothing was written\n",
                whereOf(progress, session, options.modulePath).c_str());
        return kExitModuleFailed;  // the process then ends by the signal (main)
    }
    if (!child.started) throw InputError("cannot start a child process: " + child.whyNotStarted);
    const std::string where = whereOf(progress, session, options.modulePath);
    std::string failure;
    if (child.timedOut)
        failure = where + ": the module did not finish within " +
                  plainNumber(options.timeoutSeconds) + " s (--timeout)";
    else if (child.crashed)
        failure = where + ": the module crashed (" + crashName(child.crash) + ")";
    else if (!progress.error.empty())
        throw InputError(progress.error);
    else if (!progress.done)
        failure = where + ": the run ended with exit code " + std::to_string(child.code) +
                  " before it was done";
    if (!failure.empty()) {
        fprintf(stderr, "dravel-host: %s; nothing was written\n", failure.c_str());
        return kExitModuleFailed;
    }
    ExpectResult expectation;
    std::vector<std::string> differencePictures;
    if (!options.expectPath.empty()) {
        expectation =
            compareOutputs(progress.replay, options, out, expected.get(), &differencePictures);
        if (interruption()) {
            fprintf(stderr,
                    "dravel-host: interrupted while comparing with %s; nothing was written\n",
                    options.expectPath.c_str());
            return kExitModuleFailed;
        }
    }
    // The summary goes out before the files are renamed into place: a run whose report cannot
    // be read keeps nothing, as any failed run.
    printSummary(progress.replay, out);
    if (!options.expectPath.empty())
        printExpectation(expectation, options, differencePictures, out);
    checkStandardOutput();
    if (!options.update)
        for (const std::string &line : expectation.differences)
            fprintf(stderr, "dravel-host: %s\n", line.c_str());
    for (const std::string &note : out.commit())
        fprintf(stderr, "dravel-host: note: %s\n", note.c_str());
    if (!expected) return expectation.differences.empty() ? 0 : kExitDiffers;
    for (const std::string &note : expected->commit())
        fprintf(stderr, "dravel-host: note: %s\n", note.c_str());
    noteLeftInExpected(expectation, options);
    return 0;
}

int replayInChild(const std::string &sessionPath, const std::string &modulePath,
                  const std::string &outPath, const std::string &reportPath) {
    endOnCrash();
    ReportWriter report(reportPath);
    if (!report.ok()) throw InputError("cannot write the run's report " + reportPath);
    // From a stage event to the next event the child does the host's own work (encoding and
    // writing the file), which the parent leaves out of the module's time.
    auto stage = [&](const std::string &name, const std::function<std::string()> &bytes) {
        report.write(Event::stage, {{"file", textField(name)}});
        // Whatever is at the staging name goes first: a link there is never written through.
        std::error_code error;
        std::filesystem::remove(fsPath(stagingPath(outPath, name)), error);
        writeFile(stagingPath(outPath, name), bytes());
    };
    try {
        SessionFile session = readSession(sessionPath);
        ReplayHooks hooks;
        hooks.phase = [&](const char *phase) { report.write(Event::phase, {{"name", phase}}); };
        hooks.step = [&](size_t step) { report.write(Event::step, {{"index", step}}); };
        hooks.picture = [&](const Picture &p) {
            stage(p.name + ".png", [&] { return encodePng(p.image); });
            report.write(Event::picture, {{"name", textField(p.name)},
                                          {"viewport", p.viewport},
                                          {"width", p.image.width},
                                          {"height", p.image.height}});
        };
        Replay result = replay(session, modulePath, hooks);
        stage(kObjName, [&] { return result.obj; });
        nlohmann::json kept = nlohmann::json::object();
        for (const KeptField &k : kKeptFields) kept[k.name] = result.kept.*k.field;
        report.write(Event::kept, kept);
        report.write(Event::mesh, {{"objects", result.objects},
                                   {"points", result.meshPoints},
                                   {"polygons", result.polygons}});
        for (const std::string &note : result.notes)
            report.write(Event::note, {{"text", textField(note)}});
        report.write(Event::done);
        return 0;
    } catch (const InputError &e) {
        report.write(Event::error, {{"text", textField(e.what())}});
        return 3;
    }
}

}  // namespace host_tool
