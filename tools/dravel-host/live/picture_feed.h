// What the pages watching a live session are sent of its pictures: which viewports to draw and
// when, and for each page the pixels it has not been sent yet, as patches. It follows the
// session's counters (LiveSession::drawn, changes) and knows no channel, only the hands of the
// pages that watch.
//
// A patch is eight little-endian 32-bit words (kind 1, viewport, picture width, picture height,
// x, y, width, height of the box) and the box's pixels, RGBA row after row.
#pragma once

#include <stdint.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "tools/dravel-host/live/live_session.h"
#include "tools/dravel-host/picture/render.h"

namespace host_tool::live {

class PictureFeed {
public:
    explicit PictureFeed(LiveSession &session);

    // A page begins to watch: it has seen nothing, so every picture goes to it whole.
    void watch(Hand hand);
    void unwatch(Hand hand);

    // The viewport's picture as the session is now: drawn again when what it shows may have
    // changed since its last picture, and what changed added to every page's unsent pixels.
    const Image &refresh(int viewport);
    // The pixels of the viewport's current picture the page has not been sent, as a patch;
    // empty when there are none, or when the picture is no longer current (the session has
    // moved on: it is drawn again before anything of it goes out).
    std::string patch(Hand hand, int viewport);
    // The state has changed since the page was last sent it.
    bool stateOwed(Hand hand) const;
    void stateSent(Hand hand);

    // One turn of a page's idle time: at most one viewport drawn, so that input the page sends
    // meanwhile goes first; once every picture is current, whatever the page is owed. While a
    // stroke is drawn, the views it is not in follow a few times a second: each redraw of a full
    // canvas costs as much as the stroke's own view's, which must keep up with the hand.
    struct Turn {
        std::vector<std::string> patches;
        bool state = false;  // the state goes too
        int againMs = -1;    // when to take another turn; -1: once something changes
    };
    Turn idle(Hand hand);

private:
    struct Watcher {
        std::vector<Rect> unsent;  // per viewport: pixels changed since the page's last patch
        uint64_t stateSeen = UINT64_MAX;
    };
    bool current(int viewport) const;

    LiveSession &session_;
    // Each viewport's last picture, held by the stepper until that viewport's next one, and the
    // session's drawn() it was drawn at.
    std::vector<const Image *> pictures_;
    std::vector<uint64_t> drawnAt_;
    std::map<Hand, Watcher> watchers_;
    std::chrono::steady_clock::time_point othersDrawn_{};
};

}  // namespace host_tool::live
