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
//       {"do": "reset"}, {"do": "time", "seconds": 1.5}, {"do": "copy"}, {"do": "save-load"},
//       {"do": "camera", "viewport": "front", "camera": {...as in "viewports"...}},
//       {"do": "resize", "viewport": "front", "width": 1280, "height": 960},
//       {"do": "control", "label": "Paint", "value": 1}, {"do": "control", "label": "Freeze
//       Frame"},
//       {"do": "stroke", "viewport": 0, "points": [[5, 5], [30, 40]], "up": false},
//       {"do": "pointer", "viewport": 0, "action": "move", "x": 31, "y": 45}
//     ]
//   }
//
// Viewports are named or numbered from 0; without "viewports" the host's two standard ones are
// there, "front" and "perspective". A stroke's points are window pixels; the host points at each
// pixel's centre. "copy" duplicates the canvas and goes on with the copy; "save-load" saves the
// canvas's values and loads them into a new canvas, as reopening a scene would (strokes are not
// kept with a scene). A redraw's picture is named after its viewport unless it says otherwise; a
// later redraw under the same name replaces the earlier picture.
//
// A stroke is a pointer down at its first point, a move to each further one and an up at the last;
// with "up": false the drag is left unfinished (no up). A "pointer" step is one such call on its
// own, for what a stroke cannot say (a move with the pen up, an up somewhere else). "camera" puts
// a new camera on a viewport; "resize" gives it a new size in window pixels (as "viewports"
// allows), its camera unchanged, as when the artist resizes the host's window. "control" ticks a
// check box of the panel built last ("value" 0 or 1) or presses a button (no "value"); "index"
// picks the control when its label is not the first of that label ("paint" and "freeze" tick
// "Paint" and press "Freeze Frame" of "DravelOut").
//
// A journal (journal.h) is read as a session too: the steps as they stand after its last record.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "standin/viewports.h"
#include "tools/json/words.h"

namespace host_tool {

// Window pixels as far off a viewport as a pointer can be dragged on any screen; a stroke or
// pointer step beyond is refused.
constexpr double kMaxWindowPixel = 1e5;
// A viewport's sides in window pixels, and its size: a picture is held whole while it is drawn
// and encoded, 4 bytes a pixel, 64 MiB at the cap.
constexpr int kMaxViewportSide = 8192;
constexpr long long kMaxViewportPixels = 4096LL * 4096;

struct NamedViewport {
    std::string name;
    standin::Viewport viewport;
};

struct Step {
    enum class Kind {
        paint,
        stroke,
        reset,
        redraw,
        freeze,
        time,
        copy,
        saveLoad,
        camera,
        resize,
        control,
        pointer
    };
    enum class Pointer { down, move, up };
    Kind kind;
    std::string where;                         // "steps[3]", for messages
    bool on = false;                           // paint
    int viewport = 0;                          // stroke, redraw, camera, resize, pointer
    std::vector<standin::WindowPoint> points;  // stroke: window pixels; pointer: its one point
    bool up = true;                            // stroke: ends with a pointer up
    std::string picture;                       // redraw
    double seconds = 0;                        // time
    standin::Camera camera{};                  // camera
    int32_t width = 0, height = 0;             // resize: the viewport's new size, window pixels
    std::string label;                         // control
    int index = -1;                            // control: its place in the panel, if given
    bool hasValue = false;                     // control: a check box's new state, else a press
    int32_t value = 0;
    Pointer action = Pointer::down;  // pointer
};

struct SessionFile {
    std::string description;
    std::vector<NamedViewport> viewports;
    std::vector<Step> steps;
    // What the reader let pass with a word: "NAME: line 12: an incomplete last record was
    // dropped" (a journal cut short).
    std::vector<std::string> notes;
};

// The kind as a session file spells it: "stroke", "save-load".
const char *kindName(Step::Kind kind);

// A pointer step's "action" words, and the one of an action.
using PointerWord = json_fields::Word<Step::Pointer>;
inline constexpr PointerWord kPointerWords[] = {
    {Step::Pointer::down, "down"}, {Step::Pointer::move, "move"}, {Step::Pointer::up, "up"}};
const char *pointerName(Step::Pointer action);

// What a reader takes at most: the file's bytes (a pipe or a device that never ends is refused
// at the bound), the steps (in a journal, those undone as well) and their points. A journal is
// read a line at a time and a session file's steps a step at a time, so that what is held while
// reading is about the steps read, not copies of the whole file.
inline constexpr uint64_t kMaxSessionFileBytes = uint64_t{256} << 20;
struct ReadBounds {
    uint64_t bytes = kMaxSessionFileBytes;
    size_t steps = SIZE_MAX;
    size_t points = SIZE_MAX;
};

// Reads and checks a session file. An InputError names the file and, for a file that is not
// JSON, the line and column ("session.json:3:14: ..."); for a value that is wrong, its place
// ("session.json: steps[2].points[1]: ...").
SessionFile readSession(const std::string &path, const ReadBounds &bounds = {});
// The same for text already in memory; name stands for the file in messages.
SessionFile parseSession(const std::string &text, const std::string &name,
                         const ReadBounds &bounds = {});

// A camera in the file's form; InputError "name: where: why" when it is not one.
standin::Camera readCamera(const nlohmann::json &value, const std::string &where,
                           const std::string &name);
nlohmann::ordered_json cameraJson(const standin::Camera &camera);
// A viewport in the form of "viewports".
nlohmann::ordered_json viewportJson(const NamedViewport &viewport);
// The session as a file that parseSession reads back to the same viewports and steps, the same
// doubles included: one viewport and one step a line.
std::string writeSession(const SessionFile &session);
// One step as writeSession writes it, on one line.
std::string stepText(const Step &step, const std::vector<NamedViewport> &viewports);

}  // namespace host_tool
