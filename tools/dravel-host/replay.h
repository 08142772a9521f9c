// `dravel-host run`: a session file replayed against a module through the stand-in host, the way
// an artist would work in the real host, with a picture of every redraw and the scene at the end.
// `dravel-host serve` drives the same Stepper one step per request, so what it shows and what a
// replay of its session shows come from the same calls.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "standin/session.h"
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

// A module in the stand-in host, worked one step at a time. Every call goes to the module on the
// calling thread; the host it owns is made the current one first.
class Stepper {
public:
    // InputError when the module does not load or start, saying which step failed.
    Stepper(const std::string &modulePath, const std::vector<NamedViewport> &viewports);
    ~Stepper();
    Stepper(const Stepper &) = delete;
    Stepper &operator=(const Stepper &) = delete;

    // InputError when the session cannot go on (the module's create returned null).
    void apply(const Step &step);
    // One pointer slot call at a window pixel (the host points at its centre); returns what down
    // returned (0 for move and up). A stroke step is made of these.
    int32_t pointer(int viewport, Step::Pointer action, standin::WindowPoint at);

    // One call of the draw slot for the viewport, painted as a redraw step paints it.
    Image picture(int viewport);
    // Strokes the overlay showed in the last picture (or redraw), counted from its draw calls.
    int strokesShown() const { return strokesShown_; }
    // A draw of viewport 0 that paints nothing, for strokesShown() without a picture.
    int countStrokes();
    std::string obj() const;

    // What the host holds: panels, scene, viewports, time.
    standin::Session &session() { return s_; }
    const std::string &modulePath() const { return modulePath_; }
    // The panel the module built last, or null.
    const standin::Panel *panel() const;

    // Everything so far, the scene written out as at the end of a run.
    Replay result() const;

private:
    // Makes instance the one the tool and the panel work on.
    void adopt(void *instance, const Step &step);
    void control(const Step &step);

    std::string modulePath_;
    standin::Session s_;
    int strokesShown_ = 0;
    Replay result_;
};

// InputError when the module does not load or start, saying which step failed.
Replay replay(const SessionFile &session, const std::string &modulePath);

}  // namespace host_tool
