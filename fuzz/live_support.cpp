/*
 * Keeps one server session alive for the whole run and checks what each input leaves behind.
 * freshLive hands out that session, reset to the start text and writing to a scratch journal;
 * checkJournal later reads the same scratch file, so it must run after freshLive and before the
 * next reset. A failed check ends the process through finding.
 */
#include "fuzz/live_support.h"

#include <nlohmann/json.hpp>

#include "fuzz/support.h"
#include "standin/module_file.h"
#include "tools/dravel-host/files/files.h"
#include "tools/dravel-host/session/session_file.h"

namespace fuzz {
namespace {

constexpr char kStart[] = R"({"viewports": [
  {"name": "persp", "width": 96, "height": 64,
   "camera": {"kind": "perspective", "eye": [6, 4, 8], "target": [0, 0, 0], "up": [0, 1, 0],
              "fov": 60, "near": 0.5, "far": 50}},
  {"name": "front", "width": 64, "height": 48,
   "camera": {"kind": "orthographic", "eye": [0, 0, 10], "target": [0, 0, 0], "up": [0, 1, 0],
              "height": 30, "near": 0, "far": 20}}],
 "steps": [{"do": "paint", "on": true}]})";

}  // namespace

void keepModuleLoaded() {
    const standin::ModuleFile &module = standin::sharedModule(modulePath());
    // A module that cannot load stops the run here, before the first input.
    if (!module.ok()) finding(modulePath() + ": " + module.status().text());
}

host_tool::Live &freshLive() {
    // Made once: loading and starting the module for every input cost most of each input's time.
    static std::unique_ptr<host_tool::Live> live;
    if (!live)
        live = std::make_unique<host_tool::Live>(
            modulePath(), host_tool::parseSession(kStart, "start.json"),
            scratchFile("journal.jsonl"),
            // A checkpoint every few hundred calls, so that undo's rebuild from one is reached.
            size_t{200});
    else
        live->restart(host_tool::parseSession(kStart, "start.json"), scratchFile("journal.jsonl"));
    return *live;
}

void checkJson(const std::string &text, const std::string &what) {
    if (nlohmann::json::accept(text)) return;
    // Quotes at most the first 400 bytes, so a huge answer does not swamp the report.
    finding(what + " is not JSON: " + text.substr(0, 400));
}

void checkJournal(const host_tool::Live &live) {
    // Both sides pass through writeSession, so only a difference in content counts, not the
    // journal's own layout.
    const std::string shown = host_tool::writeSession(live.session());
    std::string replayed;
    try {
        replayed = host_tool::writeSession(host_tool::readSession(scratchFile("journal.jsonl")));
    } catch (const host_tool::InputError &refused) {
        // finding never returns, so the comparison below only sees a journal that was read.
        finding(std::string("the journal is refused: ") + refused.what());
    }
    if (replayed != shown)
        finding("the journal reads back as another session:\n" + replayed + "\nthe server's:\n" +
                shown);
}

}  // namespace fuzz
