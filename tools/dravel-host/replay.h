// `dravel-host run`: a session file replayed against a module through the stand-in host, the way
// an artist would work in the real host, with a picture of every redraw and the scene at the end.
#pragma once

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

struct Replay {
    std::vector<Picture> pictures;  // in the order their names first appeared
    std::string obj;                // the scene at the end
    int strokesRecorded = 0;        // presses the module took as the start of a stroke
    size_t objects = 0, points = 0, polygons = 0;
    std::vector<std::string> notes;  // what the steps reported (saved values, refused steps)
};

// InputError when the module does not load or start, saying which step failed.
Replay replay(const SessionFile &session, const std::string &modulePath);

}  // namespace host_tool
