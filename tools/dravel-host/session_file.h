// A drawing session file: JSON that says, in order, which viewports exist and what the artist
// does. Read by `dravel-host run`, which replays it against a module.
//
//   {
//     "description": "any text",
//     "viewports": [
//       {"name": "persp", "width": 640, "height": 480,
//        "camera": {"kind": "perspective", "eye": [6, 4, 8], "target": [0, 0, 0],
//                   "up": [0, 1, 0], "fov": 60, "near": 0.5, "far": 50}},
//       {"name": "front", "width": 640, "height": 480,
//        "camera": {"kind": "orthographic", "eye": [0, 0, 10], "target": [0, 0, 0],
//                   "height": 30, "near": 0, "far": 20}}
//     ],
//     "steps": [
//       {"do": "paint", "on": true},
//       {"do": "stroke", "viewport": "persp", "points": [[100, 100], [120, 130]]},
//       {"do": "redraw", "viewport": "persp", "picture": "drawing"},
//       {"do": "freeze"},
//       {"do": "reset"}, {"do": "time", "seconds": 1.5}, {"do": "copy"}, {"do": "save-load"}
//     ]
//   }
//
// Viewports are named or numbered from 0; without "viewports" the host's two standard ones are
// there, "front" and "perspective". A stroke's points are window pixels; the host points at each
// pixel's centre. "copy" duplicates the canvas and goes on with the copy; "save-load" saves the
// canvas's values and loads them into a new canvas, as reopening a scene would (strokes are not
// kept with a scene). A redraw's picture is named after its viewport unless it says otherwise; a
// later redraw under the same name replaces the earlier picture.
#pragma once

#include <string>
#include <vector>

#include "standin/viewports.h"

namespace host_tool {

struct NamedViewport {
    std::string name;
    standin::Viewport viewport;
};

struct Step {
    enum class Kind { paint, stroke, reset, redraw, freeze, time, copy, saveLoad };
    Kind kind;
    std::string where;                         // "steps[3]", for messages
    bool on = false;                           // paint
    int viewport = 0;                          // stroke, redraw
    std::vector<standin::WindowPoint> points;  // stroke: window pixels
    std::string picture;                       // redraw
    double seconds = 0;                        // time
};

struct SessionFile {
    std::string description;
    std::vector<NamedViewport> viewports;
    std::vector<Step> steps;
};

// The kind as a session file spells it: "stroke", "save-load".
const char *kindName(Step::Kind kind);

// Reads and checks a session file. An InputError names the file and, for a file that is not
// JSON, the line and column ("session.json:3:14: ..."); for a value that is wrong, its place
// ("session.json: steps[2].points[1]: ...").
SessionFile readSession(const std::string &path);
// The same for text already in memory; name stands for the file in messages.
SessionFile parseSession(const std::string &text, const std::string &name);

}  // namespace host_tool
