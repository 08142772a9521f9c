/*
 * Replays a saved failure session against a module in a child process, so that a crash or a hang
 * of the module cannot take the command down with it. The parent, runFailureSession, checks the
 * input and starts this program with --play-failure; the child, playFailureInChild, plays the
 * calls and writes events to a report file. Once the child is over, the parent folds those events
 * into an Outcome and combines it with the way the child ended. The last step event in the report
 * is what lets it name the step at which a module broke.
 */
#include "tools/dravel-host/commands/failure_replay.h"

#include <stdio.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "standin/module_file.h"
#include "tools/dravel-host/commands/options.h"
#include "tools/dravel-host/commands/run.h"
#include "tools/dravel-host/files/files.h"
#include "tools/dravel-host/process/child.h"
#include "tools/dravel-host/process/child_report.h"
#include "tools/sessions/host_calls.h"

namespace host_tool {
namespace {

inline constexpr char kCheckKey[] = "check";
inline constexpr char kReferenceModel[] = "reference model";

// Turns a parse or format error into an InputError that names the file, so callers have one kind
// of error to handle.
sessions::FailureSession readFailure(const std::string &path) {
    try {
        return sessions::readFailureSession(nlohmann::json::parse(readFile(path)));
    } catch (const InputError &) {
        // Handlers are tried in order, so this one stands first to let an InputError through with
        // its own text, without the path being added again.
        throw;
    } catch (const std::exception &e) {
        throw InputError(path + ": " + e.what());
    }
}

// What the child's report says.
struct Outcome {
    // Stays -1 until the first step event, which the parent reports as a failure while loading the
    // module.
    long long step = -1;  // the step under way
    bool finished = false, failed = false;
    size_t skipped = 0;
    std::string failure, error;

    // Takes the events in report order, a later step replacing an earlier one. A field that is
    // missing falls back to its default instead of throwing.
    void read(Event event, const nlohmann::json &fields) {
        if (event == Event::step) {
            step = fields.value("index", -1LL);
        } else if (event == Event::played) {
            finished = true;
            failed = fields.value("failed", false);
            if (failed)
                step = fields.value("step", -1LL);
            else
                skipped = fields.value("skipped", size_t{0});
            failure = textOf(fields.value("text", nlohmann::json()));
        } else if (event == Event::error) {
            error = textOf(fields.value("text", nlohmann::json()));
        }
    }
};

}  // namespace

bool isFailureSession(const std::string &path) {
    if (!isFile(path)) return false;
    // Malformed JSON gives a discarded value here, which is no object, so such a file is simply
    // not a failure session.
    nlohmann::json document =
        nlohmann::json::parse(readFile(path), nullptr, /*allow_exceptions=*/false);
    return document.is_object() && document.contains(kCheckKey) &&
           document[kCheckKey] == kReferenceModel;
}

// The child's side. Returns 0 once the session has been played, even if the module parted from the
// model, since that verdict travels in the report; 2 means the report could not be opened, 3 that
// the input was at fault.
int playFailureInChild(const std::string &path, const std::string &modulePath,
                       const std::string &reportPath) {
    // Comes before the module is loaded, so that a crash during loading also ends the process in a
    // way the parent recognises.
    endOnCrash();
    ReportWriter report(reportPath);
    if (!report.ok()) return 2;
    try {
        sessions::FailureSession session = readFailure(path);
        standin::ModuleFile module(modulePath);
        if (!module.ok()) throw notLoadable(modulePath, module.status());
        sessions::Played played =
            sessions::play(module, session.viewports, session.calls, [&](size_t k) {
                report.write(Event::step, {{"index", k}});
            });
        report.write(Event::played, {{"failed", played.failed},
                                     {"step", played.failedAt},
                                     {"text", textField(played.failure)},
                                     {"skipped", played.skipped}});
        return 0;
    } catch (const InputError &e) {
        report.write(Event::error, {{"text", textField(e.what())}});
        return 3;
    }
}

// The parent's side. Returns 0 when the steps played matched the model, 1 when one did not, and
// kExitModuleFailed when the module crashed, hung or ended early; bad input is thrown as
// InputError.
int runFailureSession(const std::string &path, const std::string &modulePath,
                      const std::string &outDir, double timeoutSeconds) {
    // Read here as well as in the child: a bad file is reported before any process starts, and the
    // calls are needed later to name a step.
    const sessions::FailureSession session = readFailure(path);
    if (!isFile(modulePath)) throw InputError("no module file " + modulePath);
    OutputFolder out(outDir);  // checked as for any run; a failure session writes nothing
    const std::string reportPath = temporaryFile("dravel-host-failure");
    ChildResult child = runSelf(
        {"--play-failure", path, "--module", modulePath, "--report", reportPath}, timeoutSeconds);
    Outcome o;
    readReport(reportPath,
               [&](Event event, const nlohmann::json &fields) { o.read(event, fields); });
    std::error_code error;
    // Removed before the first throw below, so that no outcome leaves the report behind; a failure
    // to remove it is ignored.
    std::filesystem::remove(fsPath(reportPath), error);
    if (!child.started) throw InputError("cannot start a child process: " + child.whyNotStarted);
    // Has to precede the check for an unfinished run: a child that reports an input error exits
    // with 3 and no played event, and the module would be blamed for it.
    if (!o.error.empty()) throw InputError(o.error);

    // Names a step for the messages: index 2 becomes "steps[2]" with the kind of its call. An
    // index outside the session, such as the initial -1, means that no step had begun.
    auto stepName = [&](long long k) {
        if (k < 0 || k >= static_cast<long long>(session.calls.size()))
            return std::string("loading ") + modulePath;
        return "steps[" + std::to_string(k) + "] (" + sessions::kindName(session.calls[k].kind) +
               ")";
    };
    std::string broken;
    if (child.timedOut)
        broken =
            ": the module did not finish within " + plainNumber(timeoutSeconds) + " s (--timeout)";
    else if (child.crashed)
        broken = ": the module crashed (" + crashName(child.crash) + ")";
    else if (!o.finished)
        broken =
            ": the run ended with exit code " + std::to_string(child.code) + " before it was done";
    if (!broken.empty()) {
        fprintf(stderr, "dravel-host: %s%s; nothing was written\n", stepName(o.step).c_str(),
                broken.c_str());
        return kExitModuleFailed;
    }

    // Steps that all fell on instances that were not there checked nothing: no match, no pass.
    if (!session.calls.empty() && o.skipped >= session.calls.size())
        throw InputError(path +
                         ": every step names an instance that is not there, so nothing "
                         "was checked");
    printf("dravel-host run %s on %s\n", path.c_str(), modulePath.c_str());
    printf("  %zu steps, each checked against the reference model\n", session.calls.size());
    if (o.skipped) printf("  %zu steps left out: their instance was not there\n", o.skipped);
    if (!o.failed) {
        printf("  every step matched the reference model%s\n",
               session.failure.empty() ? "" : "; the failure it was saved with is gone");
        return 0;
    }
    printf("  %s: the module parts from the reference model: %s\n", stepName(o.step).c_str(),
           o.failure.c_str());
    if (!session.failure.empty()) {
        // The texts must be equal to the letter for this to count as the same failure.
        if (o.failure == session.failure)
            printf("  the failure the session was saved with\n");
        else
            printf("  not the failure it was saved with: %s\n", session.failure.c_str());
    }
    fflush(stdout);
    return 1;
}

}  // namespace host_tool
