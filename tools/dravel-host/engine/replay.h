// `dravel-host run`: a session file replayed against a module through the stand-in host, the way
// an artist would work in the real host, with a picture of every redraw and the scene at the end.
// `dravel-host serve` drives the same Stepper one step per request, so what it shows and what a
// replay of its session shows come from the same calls.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "standin/session.h"
#include "tools/dravel-host/picture/render.h"
#include "tools/dravel-host/session/session_file.h"
#include "tools/sessions/model.h"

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
    bool operator==(const PictureInfo &) const = default;
};

// What the session gave and what the module keeps of it: strokes the pointer drew, each press
// and move counted as the model of the module's rules (tools/sessions/model.h) takes it, kept or
// dropped under the one reason it gives. Before each reset, each save-load and at the end the
// draw slot is read, and a note says where it shows other strokes than the rules keep.
struct Kept {
    int64_t strokesGiven = 0, pointsGiven = 0;
    int64_t strokesKept = 0, pointsKept = 0;
    int64_t strokesPaintOff = 0, pointsPaintOff = 0;
    int64_t strokesPaintOffAfterLoad = 0;  // of strokesPaintOff: a save-load turned painting off
    int64_t strokesBeyondTable = 0, pointsBeyondTable = 0;  // once 1,000 strokes are recorded
    int64_t strokesRefused = 0, pointsRefused = 0;          // pressed where no pixel is
    int64_t pointsBeyondStroke = 0;                         // after a stroke's 999th point
    int64_t pointsOutside = 0;                              // outside the int32 window range
    int64_t pointsWithinSpacing = 0;
    bool operator==(const Kept &) const = default;
};

struct Replay {
    std::vector<PictureInfo> pictures;  // in the order their names first appeared
    std::string obj;                    // the scene at the end
    int strokesRecorded = 0;            // presses the module took as the start of a stroke
    size_t objects = 0, meshPoints = 0, polygons = 0;
    Kept kept;                       // complete once finish() has run
    std::vector<std::string> notes;  // what the steps reported (saved values, refused steps)
    bool operator==(const Replay &) const = default;
};

// Where a replay is; each is called as it happens.
struct ReplayHooks {
    std::function<void(const char *phase)> phase;  // "load", "start", "finish"
    std::function<void(size_t step)> step;         // before session.steps[step]
    // Each redraw's picture as it is made; a later picture of the same name replaces it.
    std::function<void(const Picture &picture)> picture;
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

    // One call of the draw slot for the viewport, painted as a redraw step paints it. The
    // picture is held here until the viewport's next one. changed, if given, receives the box of
    // every pixel that may differ from the viewport's previous picture (PictureReader::picture):
    // the whole picture for the first, or one painted from the start.
    const Image &picture(int viewport, Rect *changed = nullptr);
    // Strokes the overlay showed in the last picture (or redraw), counted from its draw calls.
    int strokesShown() const { return strokesShown_; }
    // A draw of viewport 0 that paints nothing, for strokesShown() without a picture.
    int countStrokes();
    std::string obj() const;

    // "Paint" as the module's rules have it now: a press records a stroke only while it is on.
    bool painting() const { return model_.paintEnabled == 1; }
    // The box of the scene's points and of the strokes where Freeze Frame would put them (the
    // box of the strokes' window points, unprojected as Freeze Frame unprojects them); false
    // when there is neither.
    bool bounds(standin::Vec3 *least, standin::Vec3 *most) const;

    // What the host holds: panels, scene, viewports, time.
    standin::Session &session() { return s_; }
    const std::string &modulePath() const { return modulePath_; }
    // The panel the module built last, or null.
    const standin::Panel *panel() const;

    // Everything so far, the scene written out as at the end of a run.
    Replay result() const;
    // Counts what the canvas shows of the strokes not yet counted into result().kept; a run
    // calls it at its end.
    void finish() { checkpoint(); }
    // Called with each redraw's picture; without it a redraw only counts its strokes.
    std::function<void(const Picture &picture)> onPicture;

    // The state of the session now, to come back to: the canvas (a copy made with the module's
    // own copy operation, which the snapshot owns and destroys), what the host holds that steps
    // change (the scene, the time, each viewport's size and camera) and what this stepper has
    // counted. A snapshot must go before its stepper does. InputError when the module's create
    // returns null.
    class Snapshot;
    std::unique_ptr<Snapshot> snapshot();
    // Back to the state the snapshot holds, as if the steps since had not been applied: a new
    // canvas, copied from the snapshot's with the module's copy, becomes the current one as at a
    // "copy" step (the tool and the panel are activated for it, the one before is destroyed).
    // The snapshot is left as it is and may be restored again. InputError when the module's
    // create returns null or an activation fails.
    void restore(const Snapshot &snapshot);

private:
    // Makes instance the one the tool and the panel work on; where names the step in messages.
    void adopt(void *instance, const std::string &where);
    // A new canvas holding a copy of from, made with the module's own operations.
    void *copyOf(void *from, const std::string &where);
    // apply's steps, one a kind; a pointer step is pointer(), a copy adopt(copyOf()).
    void paint(const Step &step);
    void stroke(const Step &step);
    void reset();
    void redraw(const Step &step);
    void freeze(const Step &step);
    void control(const Step &step);
    void reframe(const Step &step);  // camera and resize: the viewport's new camera or size
    void setTime(const Step &step);
    void saveLoad(const Step &step);
    // Holds the strokes the draw slot shows to those the model keeps, before the strokes are let
    // go (reset, save-load) and at the end; a difference is a note.
    void checkpoint();
    // Sets the model's "Paint" as the box now reads (the rules take 0 and 1 only).
    void paintSet(int32_t state);
    // One pointer event, counted into result_.kept by what the model made of it.
    void given(Step::Pointer action, sessions::Took took);
    std::string modulePath_;
    standin::Session s_;
    // What names the scene's content for the paint caches, and the restores that changed it.
    uint64_t sceneKey() const;
    uint64_t restores_ = 0;
    // The scene as the last snapshot kept it, for the next one to share while it is the same.
    std::shared_ptr<const std::vector<standin::SceneObject>> sceneKept_;
    int strokesShown_ = 0;
    std::vector<std::unique_ptr<PaintCache>> caches_;  // each viewport's last picture
    Replay result_;
    sessions::CanvasModel model_;  // the current canvas, by the rules
    bool offByLoad_ = false;       // a save-load since painting was last set
    // What the current press does with its points: its stroke is recorded, or its points are
    // dropped under that reason (Kept's counter), or there is no press.
    int64_t Kept::*dropping_ = nullptr;
    bool pressed_ = false;
};

class Stepper::Snapshot {
public:
    ~Snapshot();
    Snapshot(const Snapshot &) = delete;
    Snapshot &operator=(const Snapshot &) = delete;

private:
    friend class Stepper;
    struct State;
    explicit Snapshot(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// InputError when the module does not load or start, saying which step failed.
Replay replay(const SessionFile &session, const std::string &modulePath,
              const ReplayHooks &hooks = {});

// One line per reason the module dropped input, for the summary; none when it kept everything.
std::vector<std::string> keptNotes(const Kept &kept);

}  // namespace host_tool
