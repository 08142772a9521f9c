/*
 * Runs a session file in a child process, so that a module that crashes or hangs takes only the
 * child with it. runSession checks the inputs, starts this program again and follows the child's
 * report file through ReportReader, which feeds whole lines to Progress. replayInChild does the
 * work on the other side: it replays the session, writes its files under staging paths and reports
 * each event as it happens. The staged files get their final names only in commit(), which is
 * reached only after the child has reported done. The two sides share nothing but the files and
 * the line format, so a change to one side's lines needs the same change in the other.
 */
#include "tools/dravel-host/run.h"

#include <stdio.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "tools/dravel-host/child.h"
#include "tools/dravel-host/files.h"
#include "tools/dravel-host/options.h"
#include "tools/dravel-host/replay.h"
#include "tools/dravel-host/session_file.h"

namespace host_tool {
namespace {

// The child's report, one line per event, flushed as written so that a crash keeps what came
// before it:
//   phase load|start|finish     the module is being loaded / a session started / steps done
//   step I                      session.steps[I] begins
//   stage NAME                  the staging file of NAME is about to be written
//   picture NAME VIEWPORT W H   a picture was made (a later one of the same name replaces it)
//   kept N N ...                the figures of Kept, in the order of keptFields
//   mesh OBJECTS POINTS POLYGONS
//   note TEXT                   newlines written as "\n"
//   error TEXT                  the run was refused, as an InputError would say
//   done
inline constexpr char kObjName[] = "scene.obj";
// The shortest time between two progress lines.
constexpr auto kProgressEvery = std::chrono::seconds(2);

// The child writes the figures by walking this table and the parent reads them back by walking it
// too, so its order is the format: "kept 5 40 4 ..." gives strokesGiven 5, pointsGiven 40,
// strokesKept 4. A field missing here never reaches the parent.
int64_t Kept::*const kKeptFields[] = {
    &Kept::strokesGiven,
    &Kept::pointsGiven,
    &Kept::strokesKept,
    &Kept::pointsKept,
    &Kept::strokesPaintOff,
    &Kept::pointsPaintOff,
    &Kept::strokesPaintOffAfterLoad,
    &Kept::strokesBeyondTable,
    &Kept::pointsBeyondTable,
    &Kept::strokesRefused,
    &Kept::pointsRefused,
    &Kept::pointsBeyondStroke,
    &Kept::pointsOutside,
    &Kept::pointsWithinSpacing,
};

class ReportFile {
public:
    // When the open fails the constructor throws and the destructor does not run, so fclose() is
    // never given a null file.
    explicit ReportFile(const std::string &path) : file_(fopen(systemPath(path).c_str(), "w")) {
        if (!file_) throw InputError("cannot write the run's report " + path);
    }
    ~ReportFile() { fclose(file_); }
    // The text must hold no line break, or the parent would take the remainder for another event;
    // free text such as notes and errors therefore goes through reportText() first.
    void line(const std::string &text) {
        fprintf(file_, "%s\n", text.c_str());
        fflush(file_);
    }

private:
    FILE *file_;
};

// What the parent has read of the child's report so far.
struct Progress {
    std::string phase;
    // Index of the step begun last, or -1 while none has begun. It keeps its value after the last
    // step, which is why the phase has to be looked at as well.
    long long step = -1;
    // File names announced so far, whether or not the writing of them was finished.
    std::vector<std::string> staged;
    Replay replay;
    std::string error;
    bool done = false;

    // Takes one whole line without its line end. Numbers are read from the stream and free text
    // from rest; a line with an unknown first word changes nothing.
    void read(const std::string &line) {
        std::istringstream in(line);
        std::string word;
        in >> word;
        // Everything after the first word and one separator, with inner spaces kept, so "note
        // saved 1 2" gives "saved 1 2". A line of one word gives an empty rest.
        std::string rest = line.size() > word.size() ? line.substr(word.size() + 1) : "";
        if (word == "phase") {
            phase = rest;
        } else if (word == "step") {
            in >> step;
        } else if (word == "stage") {
            staged.push_back(rest);
        } else if (word == "picture") {
            PictureInfo p;
            in >> p.name >> p.viewport >> p.width >> p.height;
            // A later picture of the same name takes the earlier one's place, so the summary lists
            // each file once.
            for (PictureInfo &earlier : replay.pictures)
                if (earlier.name == p.name) {
                    earlier = p;
                    return;
                }
            replay.pictures.push_back(p);
        } else if (word == "kept") {
            for (int64_t Kept::*field : kKeptFields) in >> replay.kept.*field;
        } else if (word == "mesh") {
            in >> replay.objects >> replay.meshPoints >> replay.polygons;
        } else if (word == "note") {
            replay.notes.push_back(fromReportText(rest));
        } else if (word == "error") {
            error = fromReportText(rest);
        } else if (word == "done") {
            done = true;
        }
    }
};

// Reads the lines the child has added since the last call.
class ReportReader {
public:
    explicit ReportReader(std::string path) : path_(std::move(path)) {}
    // Opens the file afresh on each call and reads from offset_ to the end. A file that cannot be
    // opened counts as nothing new, and the next call tries again.
    void readNew(Progress *progress) {
        // Binary mode makes offset_ a plain byte count. It also leaves the carriage return that a
        // text-mode writer adds on Windows, which is taken off below.
        std::ifstream in(systemPath(path_), std::ios::binary);
        if (!in) return;
        in.seekg(static_cast<std::streamoff>(offset_));
        std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        size_t start = 0;
        for (size_t end; (end = chunk.find('\n', start)) != std::string::npos; start = end + 1) {
            std::string line = chunk.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            progress->read(line);
        }
        // With "step 3\nste" in the chunk, start ends at 7: the first line is passed on, and the
        // next call begins at "ste".
        offset_ += start;  // a line not yet ended is read again next time
    }

private:
    std::string path_;
    size_t offset_ = 0;
};

// "steps[4] (freeze)", or what the child was doing before its steps.
std::string whereOf(const Progress &progress, const SessionFile &session,
                    const std::string &modulePath) {
    // Tested before the step index, which still names the last step in this phase.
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

// Says "wrote" of every file, so it belongs after commit().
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

}  // namespace

int runSession(const RunOptions &options) {
    // Everything that can be checked before the work is checked first.
    SessionFile session = readSession(options.sessionPath);
    if (!isFile(options.modulePath)) throw InputError("no module file " + options.modulePath);
    OutputFolder out(options.outPath);
    // Lists every file the run may write, the scene and one picture for each redraw step, so that
    // a clash with an input is found before the child starts.
    std::vector<std::string> outputs{kObjName};
    for (const Step &step : session.steps)
        if (step.kind == Step::Kind::redraw) outputs.push_back(step.picture + ".png");
    for (const std::string &name : outputs)
        for (const std::string &input : {options.sessionPath, options.modulePath})
            if (sameFile(out.pathOf(name), input))
                throw InputError("--out " + options.outPath + " would write " + name +
                                 " over the input file " + input);

    printf("dravel-host run %s on %s\n", options.sessionPath.c_str(), options.modulePath.c_str());
    for (const std::string &note : session.notes) printf("  note: %s\n", note.c_str());
    fflush(stdout);
    const std::string reportPath = temporaryFile("dravel-host-run");
    ReportReader reader(reportPath);
    Progress progress;
    const auto start = std::chrono::steady_clock::now();
    auto reported = start;
    // Does nothing until kProgressEvery has passed since the last line, so it can be called as
    // often as the wait allows. The lines go to stderr and leave stdout to the summary.
    auto tick = [&] {
        const auto now = std::chrono::steady_clock::now();
        if (now - reported < kProgressEvery) return;
        reported = now;
        reader.readNew(&progress);
        // "step 3" says that step 3 has begun, so steps 0 to 2, three of them, are done.
        const long long done = progress.step < 0 ? 0 : progress.step;
        fprintf(stderr, "           run: %lld of %zu steps done, at %s\n", done,
                session.steps.size(), whereOf(progress, session, options.modulePath).c_str());
    };
    ChildResult child = runSelf({"--replay", options.sessionPath, "--module", options.modulePath,
                                 "--out", options.outPath, "--report", reportPath},
                                options.timeoutSeconds, tick);
    // Picks up what the child wrote after the last tick, its closing lines among them. It must
    // come before the report is removed.
    reader.readNew(&progress);
    std::error_code error;
    // With the error_code form a report that cannot be deleted raises no exception, and the run's
    // outcome stands.
    std::filesystem::remove(systemPath(reportPath), error);
    // Whatever the child staged goes: renamed below, or removed with the folder object.
    for (const std::string &name : progress.staged) out.adopt(name);

    if (!child.started) throw InputError("cannot start a child process: " + child.whyNotStarted);
    const std::string where = whereOf(progress, session, options.modulePath);
    std::string failure;
    // The order decides which cause is named. A child that ran out of time or crashed is judged by
    // that, whatever it had reported; a refusal it reported is thrown on as an InputError; an exit
    // without "done" counts as a failure even with exit code 0.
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
        // Returning without commit() lets the folder object remove the staged files.
        return kExitModuleFailed;
    }
    out.commit();
    printSummary(progress.replay, out);
    return 0;
}

int replayInChild(const std::string &sessionPath, const std::string &modulePath,
                  const std::string &outPath, const std::string &reportPath) {
    // Set up before the module is loaded, so that it covers the loading too.
    endOnCrash();
    // Opened outside the try block: without a report there is nowhere to write an error line, so
    // that failure goes to the caller.
    ReportFile report(reportPath);
    try {
        // The child reads the session file for itself. Its step numbers mean something to the
        // parent because both read the same file.
        SessionFile session = readSession(sessionPath);
        ReplayHooks hooks;
        hooks.phase = [&](const char *phase) { report.line(std::string("phase ") + phase); };
        hooks.step = [&](size_t step) { report.line("step " + std::to_string(step)); };
        hooks.picture = [&](const Picture &p) {
            const std::string name = p.name + ".png";
            // Announced before the write begins, so that the parent knows of the file even if the
            // child ends halfway through it. The picture line follows only when the file is
            // complete.
            report.line("stage " + name);
            writeFile(stagingPath(outPath, name), encodePng(p.image));
            report.line("picture " + p.name + " " + std::to_string(p.viewport) + " " +
                        std::to_string(p.image.width) + " " + std::to_string(p.image.height));
        };
        Replay result = replay(session, modulePath, hooks);
        report.line(std::string("stage ") + kObjName);
        writeFile(stagingPath(outPath, kObjName), result.obj);
        std::string kept = "kept";
        for (int64_t Kept::*field : kKeptFields)
            kept.append(" ").append(std::to_string(result.kept.*field));
        report.line(kept);
        report.line("mesh " + std::to_string(result.objects) + " " +
                    std::to_string(result.meshPoints) + " " + std::to_string(result.polygons));
        for (const std::string &note : result.notes) report.line("note " + reportText(note));
        // Must stay the last line, since the parent commits the files on the strength of it.
        report.line("done");
        return 0;
    } catch (const InputError &e) {
        report.line(std::string("error ") + reportText(e.what()));
        return 3;
    }
}

}  // namespace host_tool
