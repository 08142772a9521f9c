// `dravel-host serve`: the module in the stand-in host behind a page, a live channel and a small
// JSON API, so that a hand can draw with it. This is the HTTP side alone: each request and each
// action of a channel's message is read field by field and handed to the live session
// (live/live_session.h), which keeps the steps, undo and the journal; the pictures the pages are
// sent come from the picture feed (live/picture_feed.h).
//
//   GET  /                     the page (and /main.js, /page.css, ...: the embedded files)
//   GET  /api/state            module, viewports, panel, scene objects, time, steps, strokes
//   POST /api/pointer          {"viewport": i, "action": "down"|"move"|"up", "x": px, "y": py}
//   POST /api/control          {"index": i, "value": 0|1} ticks a check box, {"index": i} presses
//   POST /api/tool             {"action": "reset"}
//   POST /api/time             {"seconds": s}
//   POST /api/canvas           {"action": "copy"|"save-load"}
//   POST /api/camera           {"viewport": i, "camera": {...as in a session file...}}, with
//                              "drag": true while a camera drag goes on
//   GET  /api/viewport/I.png   viewport I's picture now
//   GET  /api/scene.obj        the scene as `run` writes it
//   GET  /api/session.json     the session so far, with a redraw of every viewport at its end
//   POST /api/undo, /api/redo  {} takes the last edit back, or puts back the last one taken back
//   POST /api/resize           {"viewport": i, "width": w, "height": h} in window pixels
//   GET  /api/stats            the server's own time per message of the live channel
//   GET  /api/live             the live channel, a WebSocket (below)
//
// The live channel is how the page draws; each channel is a hand of its own, so that one window
// drawing refuses another's press. The page sends, once a frame, every input since the last
// frame as one text message {"seq": n, "actions": [{"do": "pointer", ...}, ...]}, each action
// the body of the POST of that name ("pointer", "control", "tool", "time", "canvas", "camera",
// "resize", "undo", "redo") with a "do" naming it. The actions are taken in order, each as its
// request would be (a pointer action is one slot call); then each viewport they changed is drawn
// once, and the server sends, in this order: a binary patch for each viewport of the pixels that
// changed (picture_feed.h), {"type": "ack", "seq": n, "steps": k, "results": [...], "errors":
// [...]}, and {"type": "state", "state": {...as GET /api/state...}} when more than the pointer
// moved. The other viewports follow when no input waits. A message the server cannot read gets
// {"type": "error", ...}. A channel that closes during its stroke ends the stroke as a release.
//
// POST bodies are JSON objects sent as application/json (a browser then lets no other site's page
// post here); a wrong one is refused with 400 and {"error": "FIELD: why"}.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tools/dravel-host/http/http.h"
#include "tools/dravel-host/live/live_session.h"
#include "tools/dravel-host/live/picture_feed.h"
#include "tools/dravel-host/session/session_file.h"

namespace host_tool {

class JournalWriter;

// The layout a modeller opens with: perspective, top, front and right (examples/quad.json).
SessionFile quadLayout();

// What serve keeps, at most (live_session.h).
using live::kMaxPoints;
using live::kMaxServedPixels;
using live::kMaxSteps;

// "x86-64", "i686" or "native": the module width this build of the tool loads.
const char *moduleWidth();

class Live {
public:
    // Loads the module, sets up start's viewports and replays its steps; InputError when the
    // module does not load or start, a step fails, or the journal cannot be written.
    Live(const std::string &modulePath, SessionFile start, std::string journalPath,
         size_t checkpointWork = kCheckpointWork);
    static constexpr size_t kCheckpointWork = live::LiveSession::kCheckpointWork;
    ~Live();

    // LiveSession::restart, with the pages and the figures forgotten too (no channel may be open).
    void restart(SessionFile start, std::string journalPath);

    // One request; every module call happens on the calling thread.
    http::Response handle(const http::Request &request);
    // The live channel's side of the same: what GET /api/live opens.
    http::ChannelHandler channelHandler();

    // Only requests whose Host header is one of these are served (the rest get 403), so that a
    // web site whose name is made to point at this machine cannot drive the module. Empty: any.
    void allowHosts(std::set<std::string> hosts) { hosts_ = std::move(hosts); }

    const SessionFile &session() const { return session_.session(); }
    JournalWriter &journal() { return session_.journal(); }
    std::string sessionWithRedraws() const { return session_.sessionWithRedraws(); }

private:
    // A path of the API: its method, and its handler, given the request (a GET's) or the body
    // read as JSON (a POST's) with the hand it comes from.
    struct Route {
        const char *path;
        const char *method;  // "GET" or "POST", as a 405 names it
        http::Response (Live::*get)(const http::Request &request);
        nlohmann::json (Live::*post)(live::Hand hand, const nlohmann::json &body) = nullptr;
    };
    // A live channel's action: the "do" word and the POST handler it stands for. local, when
    // given, tells an action that changes no more than its viewport (the state is not sent).
    struct Action {
        const char *word;
        nlohmann::json (Live::*handler)(live::Hand hand, const nlohmann::json &body);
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
    // Each answers what the action did, or throws the refusal its request gets.
    nlohmann::json pointer(live::Hand hand, const nlohmann::json &body);
    nlohmann::json control(live::Hand hand, const nlohmann::json &body);
    nlohmann::json tool(live::Hand hand, const nlohmann::json &body);
    nlohmann::json time(live::Hand hand, const nlohmann::json &body);
    nlohmann::json canvas(live::Hand hand, const nlohmann::json &body);
    nlohmann::json resize(live::Hand hand, const nlohmann::json &body);
    nlohmann::json camera(live::Hand hand, const nlohmann::json &body);
    nlohmann::json undo(live::Hand hand, const nlohmann::json &body);
    nlohmann::json redo(live::Hand hand, const nlohmann::json &body);
    // The session's result as the request's answer: the step count and more, or its refusal.
    nlohmann::json answered(const live::Result &result);

    void message(http::Channel &channel, const std::string &text, bool binary);
    // One action of a message; adds the viewports to draw, and sets more when the state must go.
    nlohmann::json take(live::Hand hand, const nlohmann::json &action, std::set<int> &drawn,
                        bool &more);
    void timed(http::Channel &channel, std::chrono::steady_clock::time_point began);
    int idle(http::Channel &channel);  // as http::ChannelHandler::idle
    void sendPatch(http::Channel &channel, int viewport);
    void sendState(http::Channel &channel);
    void wakeOthers(const http::Channel *except);
    http::Response stats() const;
    nlohmann::json state();

    live::LiveSession session_;
    live::PictureFeed feed_;
    std::set<std::string> hosts_;
    std::map<http::Channel *, live::Hand> hands_;
    live::Hand lastHand_ = live::kApiHand;
    std::vector<double> frameMilliseconds_;  // the last messages' time in the server
    size_t frames_ = 0;
};

}  // namespace host_tool
