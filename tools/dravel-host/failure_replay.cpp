/*
 * Recognises a saved failure session by one key in its JSON and plays its calls into a module
 * beside the reference model, stopping with a report where the two part. The caller is expected to
 * ask the first question before running the second step, since only the run turns unreadable input
 * into InputError. Its result is 0 when the steps match and 1 when they do not.
 */
#include "tools/dravel-host/failure_replay.h"

#include <stdio.h>

#include <nlohmann/json.hpp>

#include "standin/module_file.h"
#include "tools/dravel-host/files.h"
#include "tools/sessions/host_calls.h"

namespace host_tool {
namespace {

inline constexpr char kCheckKey[] = "check";
inline constexpr char kReferenceModel[] = "reference model";

}  // namespace

bool isFailureSession(const std::string &path) {
    if (!isFile(path)) return false;
    nlohmann::json document =
        nlohmann::json::parse(readFile(path), nullptr, /*allow_exceptions=*/false);
    // A parse failure gives a discarded value, which is not an object, so malformed JSON simply
    // answers false. The key is tested before it is indexed because indexing a missing one would
    // insert it.
    return document.is_object() && document.contains(kCheckKey) &&
           document[kCheckKey] == kReferenceModel;
}

int runFailureSession(const std::string &path, const std::string &modulePath,
                      const std::string &outDir) {
    sessions::FailureSession session;
    try {
        session = sessions::readFailureSession(nlohmann::json::parse(readFile(path)));
    } catch (const std::exception &e) {
        throw InputError(path + ": " + e.what());
    }
    if (!isFile(modulePath)) throw InputError("no module file " + modulePath);
    OutputFolder out(outDir);  // checked as for any run; a failure session writes nothing
    standin::ModuleFile module(modulePath);
    if (!module.ok())
        throw InputError(modulePath + " is not a module the host can load: the loading step \"" +
                         module.status().step + "\" failed: " + module.status().message);

    sessions::Played played = sessions::play(module, session.viewports, session.calls);
    printf("dravel-host run %s on %s\n", path.c_str(), modulePath.c_str());
    // The temporary string behind c_str() lives until the whole printf call ends, so the pointer
    // is still valid when it is read.
    printf("  %zu steps, each checked against the reference model%s\n", session.calls.size(),
           played.skipped ? (", " + std::to_string(played.skipped) +
                             " left out (their instance was not there)")
                                .c_str()
                          : "");
    if (!played.failed) {
        printf("  every step matched the reference model%s\n",
               session.failure.empty() ? "" : "; the failure it was saved with is gone");
        return 0;
    }
    const size_t at = played.failedAt;
    // A failure at an index past the last call belongs to no call, so it is shown as "start" and
    // the array is not read.
    const char *kind =
        at < session.calls.size() ? sessions::kindName(session.calls[at].kind) : "start";
    printf("  steps[%zu] (%s): the module parts from the reference model: %s\n", at, kind,
           played.failure.c_str());
    if (!session.failure.empty())
        printf("  %s\n", played.failure == session.failure
                             ? "the failure the session was saved with"
                             : ("not the failure it was saved with: " + session.failure).c_str());
    fflush(stdout);
    return 1;
}

}  // namespace host_tool
