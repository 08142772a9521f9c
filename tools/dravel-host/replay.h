// `dravel-host run`: a session file replayed against a module through the stand-in host, the way
// an artist would work in the real host, with a picture of every redraw and the scene at the end.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "tools/dravel-host/render.h"
#include "tools/dravel-host/session_file.h"

namespace host_tool {

struct Picture {
    std::string name;  // file name without ".png"
    int viewport;
    Image image;
};

// A picture once it has been handed on: what the summary says of it.
struct PictureInfo {
    std::string name;
    int viewport;
    int width, height;
};

// What the session gave and what the module kept of it, as the host sees it: strokes the
// pointer drew, and the points the draw slot shows for them before each reset, each save-load
// and at the end. Every dropped point and stroke is counted under one reason.
struct Kept {
    int64_t strokesGiven = 0, pointsGiven = 0;
    int64_t strokesKept = 0, pointsKept = 0;
    int64_t strokesPaintOff = 0, pointsPaintOff = 0;
    int64_t strokesPaintOffAfterLoad = 0;  // of strokesPaintOff: a save-load turned painting off
    int64_t strokesBeyondTable = 0, pointsBeyondTable = 0;  // once 1,000 strokes are recorded
    int64_t strokesRefused = 0, pointsRefused = 0;          // painting on, no table full: refused
    int64_t pointsBeyondStroke = 0;  // after a stroke's 999th point
    int64_t pointsOutside = 0;       // outside the int32 window range
    int64_t pointsWithinSpacing = 0;
};

struct Replay {
    std::vector<PictureInfo> pictures;  // in the order their names first appeared
    std::string obj;                    // the scene at the end
    size_t objects = 0, meshPoints = 0, polygons = 0;
    Kept kept;
    std::vector<std::string> notes;  // what the steps reported (saved values, refused steps)
};

// Where the replay is; each is called as it happens.
struct ReplayHooks {
    std::function<void(const char *phase)> phase;  // "load", "start"
    std::function<void(size_t step)> step;         // before session.steps[step]
    // Each redraw's picture as it is made; a later picture of the same name replaces it.
    std::function<void(const Picture &picture)> picture;
};

// InputError when the module does not load or start, saying which step failed.
Replay replay(const SessionFile &session, const std::string &modulePath,
              const ReplayHooks &hooks = {});

// One line per reason the module dropped input, for the summary; none when it kept everything.
std::vector<std::string> keptNotes(const Kept &kept);

}  // namespace host_tool
