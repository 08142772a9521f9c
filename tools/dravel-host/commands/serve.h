// `dravel-host serve`: the module in the stand-in host behind a page, a live channel and a small
// JSON API, so that a hand can draw with it. Every action is one session step: it is applied
// through the same Stepper as `run`, added to the session, and appended to the journal
// (journal.h) before the module is called, so that a crash of the module, or a killed server,
// leaves a journal that replays to the very call that was being made. An undo takes the last
// step out of the session and rebuilds the state from the last checkpoint before it.
//
//   GET  /                     the page (and /page.js, /page.css, ...: the embedded files)
//   GET  /api/state            module, viewports, panel, scene objects, time, steps, strokes
//   POST /api/pointer          {"viewport": i, "action": "down"|"move"|"up", "x": px, "y": py}
//   POST /api/control          {"index": i, "value": 0|1} ticks a check box, {"index": i} presses
//   POST /api/tool             {"action": "reset"}
//   POST /api/time             {"seconds": s}
//   POST /api/canvas           {"action": "copy"|"save-load"}
//   POST /api/camera           {"viewport": i, "camera": {...as in a session file...}}
//   GET  /api/viewport/I.png   viewport I's picture now
//   GET  /api/scene.obj        the scene as `run` writes it
//   GET  /api/session.json     the session so far, with a redraw of every viewport at its end
//   POST /api/undo, /api/redo  {} takes the last step back, or puts back the last one taken back
//   POST /api/resize           {"viewport": i, "width": w, "height": h} in window pixels
//   GET  /api/stats            the server's own time per message of the live channel
//   GET  /api/live             the live channel, a WebSocket (below)
//
// The live channel is how the page draws. The page sends, once a frame, every input since the
// last frame as one text message {"seq": n, "actions": [{"do": "pointer", ...}, ...]}, each action
// the body of the POST of that name ("pointer", "control", "tool", "time", "canvas", "camera",
// "resize", "undo", "redo") with a "do" naming it. The actions are taken in order, each as its
// request would be (a pointer action is one slot call); then each viewport they changed is drawn
// once, and the server sends, in this order: a binary patch for each viewport of the pixels that
// changed (below), {"type": "ack", "seq": n, "steps": k, "results": [...], "errors": [...]}, and
// {"type": "state", "state": {...as GET /api/state...}} when more than the pointer moved. The
// other viewports follow when no input waits. A patch is eight little-endian 32-bit words (kind
// 1, viewport, picture width, picture height, x, y, width, height of the box) and the box's
// pixels, RGBA row after row. A message the server cannot read gets {"type": "error", ...}.
//
// POST bodies are JSON objects sent as application/json (a browser then lets no other site's page
// post here); a wrong one is refused with 400 and {"error": "FIELD: why"}.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tools/dravel-host/engine/replay.h"
#include "tools/dravel-host/http/http.h"
#include "tools/dravel-host/session/session_file.h"

namespace host_tool {

class JournalWriter;

// The layout a modeller opens with: perspective, top, front and right (examples/quad.json).
SessionFile quadLayout();

// The Host names a server listening on address and port answers to: on a loopback address, that
// address and localhost, so that a web site whose name is made to point at this machine cannot
// drive the module; on any other address, which others reach by names of their own, any (empty).
std::set<std::string> hostNames(const std::string &address, uint16_t port);

// What serve keeps, at most: the viewports' pixels together (each viewport's last picture is
// kept, 4 bytes a pixel: 128 MiB at most), the session's steps and points, and the size of a
// session file it starts from.
constexpr long long kMaxServedPixels = 2 * kMaxViewportPixels;
constexpr size_t kMaxSteps = 100000;
constexpr size_t kMaxPoints = 2000000;
constexpr uint64_t kMaxSessionBytes = 16u << 20;

// "x86-64", "i686" or "native": the module width this build of the tool loads.
const char *moduleWidth();

class Live {
public:
    // Loads the module, sets up start's viewports and replays its steps; InputError when the
    // module does not load or start, a step fails, or the journal cannot be written.
    Live(const std::string &modulePath, SessionFile start, std::string journalPath,
         size_t checkpointWork = kCheckpointWork);
    // A checkpoint for undo is kept once the steps since the last one have cost this many module
    // calls (a stroke a call a point); an undo then replays at most about that many. Tests give
    // a smaller figure, to reach a checkpoint with a small session.
    static constexpr size_t kCheckpointWork = 50000;
    ~Live();

    // One request; every module call happens on the calling thread.
    http::Response handle(const http::Request &request);
    // The live channel's side of the same: what GET /api/live opens.
    http::ChannelHandler channelHandler();

    // Only requests whose Host header is one of these are served (the rest get 403), so that a
    // web site whose name is made to point at this machine cannot drive the module. Empty: any.
    void allowHosts(std::set<std::string> hosts) { hosts_ = std::move(hosts); }

    const SessionFile &session() const { return session_; }
    JournalWriter &journal() { return *journalWriter_; }
    // The session as a session file with a redraw of every viewport at its end, as GET
    // /api/session.json gives it (session() without them is writeSession's).
    std::string sessionWithRedraws() const;

private:
    // What one open channel has not been sent yet.
    struct Watcher {
        std::vector<Rect> unsent;  // per viewport: pixels changed since the channel's last patch
        bool state = true;         // the state has changed since it was last sent
    };

    // A path of the API: its method, and its handler, given the request (a GET's) or the body
    // read as JSON (a POST's).
    struct Route {
        const char *path;
        const char *method;  // "GET" or "POST", as a 405 names it
        http::Response (Live::*get)(const http::Request &request);
        http::Response (Live::*post)(const nlohmann::json &body) = nullptr;
    };
    // A live channel's action: the "do" word and the POST handler it stands for. local, when
    // given, tells an action that changes no more than its viewport (the state is not sent).
    struct Action {
        const char *word;
        http::Response (Live::*handler)(const nlohmann::json &body);
        bool (*local)(const nlohmann::json &body) = nullptr;
    };
    static const Route *routeOf(const std::string &path);
    static const Action *actionOf(const std::string &word);
    http::Response routed(const Route &route, const http::Request &request);

    http::Response getState(const http::Request &request);
    http::Response getStats(const http::Request &request);
    http::Response getObj(const http::Request &request);
    http::Response getSession(const http::Request &request);
    http::Response openLive(const http::Request &request);
    http::Response pointer(const nlohmann::json &body);
    http::Response control(const nlohmann::json &body);
    http::Response tool(const nlohmann::json &body);
    http::Response time(const nlohmann::json &body);
    http::Response canvas(const nlohmann::json &body);
    http::Response resize(const nlohmann::json &body);
    http::Response camera(const nlohmann::json &body);
    http::Response undo(const nlohmann::json &body);
    http::Response redo(const nlohmann::json &body);

    void message(http::Channel &channel, const std::string &text, bool binary);
    // One action of a message, answered as its POST; adds the viewports to draw, and sets more
    // when the state must go too.
    nlohmann::json take(const nlohmann::json &action, std::set<int> &drawn, bool &more);
    void timed(http::Channel &channel, std::chrono::steady_clock::time_point began);
    int idle(http::Channel &channel);  // as http::ChannelHandler::idle
    // Draws the viewport if the session changed since its last picture, and adds what changed to
    // every channel's unsent pixels.
    void refresh(int viewport);
    void changed(int viewport);  // -1: every viewport; the state too
    void redraw(int viewport);   // the pictures only
    void touched(int viewport);  // the strokes may have changed too
    void sendPatch(http::Channel &channel, int viewport);
    void sendState(http::Channel &channel);
    void wakeOthers(const http::Channel *except);
    http::Response stats() const;
    // Writes a journal record, after any owed; one that cannot be written refuses the request
    // (503) with nothing changed, so that no step reaches the module without its record.
    void journalled(const std::function<void()> &write);
    // A 507 unless the session has room for this many more steps and points.
    void room(size_t steps, size_t points) const;
    void kept(const Step &step, int sign);  // counts the step's points in (+1) or out (-1)
    // Adds a step before it is applied: the journal first, and nothing left to redo.
    void record(const Step &step);
    // Records the step, then applies it; a 409 when the module refuses it.
    void act(const Step &step);
    // act() for a step of a POST, named after its place; answers the step count.
    http::Response added(Step step);
    nlohmann::json state();
    void checkpoint();
    void rebuild();

    Stepper stepper_;
    SessionFile session_;
    std::string journal_;
    std::unique_ptr<JournalWriter> journalWriter_;
    int owedUndos_ = 0;
    long long points_ = 0;  // in the session's steps  // undos of steps the module refused that the
                            // journal could not take yet
    // The state after the first `steps` steps, the start's first: what an undo rebuilds from.
    struct Checkpoint {
        size_t steps;
        std::unique_ptr<Stepper::Snapshot> snapshot;
    };
    std::vector<Checkpoint> checkpoints_;
    size_t checkpointWork_;
    std::set<std::string> hosts_;
    int openStroke_ = -1;  // the step of a drag that has had no up, while it is the last step
    bool strokesKnown_ = false;
    int strokes_ = 0;
    std::vector<Step> undone_;  // steps taken back, the last one first to come back
    std::map<http::Channel *, Watcher> watchers_;
    // Each viewport's last picture, held by the stepper until that viewport's next one.
    std::vector<const Image *> pictures_;
    std::vector<bool> stale_;                // the session changed since that picture
    std::vector<double> frameMilliseconds_;  // the last messages' time in the server
    size_t frames_ = 0;
    std::chrono::steady_clock::time_point othersDrawn_{};
};

}  // namespace host_tool
