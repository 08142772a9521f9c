// The live session: the module in the stand-in host, worked one action at a time by the hands at
// it (each page's window is a hand, and so is a client of the JSON API), the way an artist works
// in the real host. It knows no HTTP, no JSON text and no channel: `serve` turns requests and
// channel messages into these operations and their results into answers.
//
// Every action is a session step, or a part of one (a move of a drag), applied through the same
// Stepper as `run` and appended to the journal (journal.h) before the module is called, so that a
// crash of the module, or a killed server, leaves a journal that replays to the very call that
// was being made.
//
// Undo takes back the artist's last edit (edits.h): a stroke, a control, a canvas operation. The
// view steps after it (camera moves, sizes, times) stay, so that the session still replays to
// what the page shows; the state is rebuilt from the last checkpoint before the edit. Redo puts
// the edit back at the end.
//
// One hand at a time: while a hand's stroke or camera drag is open, another hand's press, camera
// or edit is refused ("another window is drawing"). A size or a time given during a stroke is
// held until the stroke ends, so that the stroke stays one step whatever arrives during it; a
// hand's own edit during its stroke, or the hand leaving, ends the stroke as a release would.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/dravel-host/engine/replay.h"
#include "tools/dravel-host/session/session_file.h"

namespace host_tool {

class JournalWriter;

namespace live {

// Who an action comes from: a page's window, or the JSON API.
using Hand = uint64_t;
constexpr Hand kApiHand = 0;

// How an action ended; anything but done changed nothing, but for a drag already under way.
enum class Outcome {
    done,
    refused,  // the session cannot take it, or the module refused it
    busy,     // another hand is drawing
    full,     // past what the session keeps
    journal,  // the journal could not take its record
};

struct Result {
    Outcome outcome = Outcome::done;
    std::string why;    // unless done
    int32_t slot = 0;   // a pointer action: what the down slot returned
    bool held = false;  // a size or a time held until the open stroke ends
};

// What serve keeps, at most: the viewports' pixels together (each viewport's last picture is
// kept, 4 bytes a pixel: 128 MiB at most), the session's steps and points.
constexpr long long kMaxServedPixels = 2 * kMaxViewportPixels;
// Viewports served at once: a host shows four; each costs its picture and what it was painted
// from, with a copy of the module's texture.
constexpr size_t kMaxViewports = 32;
constexpr size_t kMaxSteps = 100000;
constexpr size_t kMaxPoints = 2000000;

// A scene time the host can show: far beyond any animation, and small enough that the frame
// number the module works out from it fits its 32-bit integer at any frame rate.
constexpr double kMaxSeconds = 1e6;

class LiveSession {
public:
    // A checkpoint for undo is kept once the steps since the last one have cost this many module
    // calls (a stroke a call a point); an undo then replays at most about that many. Tests give
    // a smaller figure, to reach a checkpoint with a small session.
    static constexpr size_t kCheckpointWork = 50000;

    // Loads the module, sets up start's viewports and replays its steps; InputError when the
    // module does not load or start, a step fails, or the journal cannot be written.
    LiveSession(const std::string &modulePath, SessionFile start, std::string journalPath,
                size_t checkpointWork = kCheckpointWork);
    ~LiveSession();
    LiveSession(const LiveSession &) = delete;
    // Back to the state before any step, then start's steps taken as at the start, with a new
    // journal; start must be the start given before. Where nothing was done since, nothing is
    // done now. For a fuzz target, which takes every input on one session.
    void restart(SessionFile start, std::string journalPath);
    LiveSession &operator=(const LiveSession &) = delete;

    // The edits. A press with "Paint" off records nothing and reaches no module: the module's
    // rules would drop it, and the artist is told instead.
    Result pointer(Hand hand, int viewport, Step::Pointer action, standin::WindowPoint at);
    // A control of the module's panel by its place: a check box's new state, or a press.
    Result control(Hand hand, int index, std::optional<int32_t> value);
    // A step that is its kind alone: reset, copy or save-load.
    Result canvas(Hand hand, Step::Kind kind);
    Result undo(Hand hand);
    Result redo(Hand hand);

    // The view steps. A camera given while dragging is part of the hand's camera drag, which
    // the last camera without it ends; the camera drag is one step (edits.h).
    Result time(Hand hand, double seconds);
    Result camera(Hand hand, int viewport, const standin::Camera &camera, bool dragging);
    // A size the viewport already has is no step.
    Result resize(Hand hand, int viewport, int32_t width, int32_t height);

    // The hand is gone (its window closed): its stroke ends as its release would.
    void leave(Hand hand);

    // What the host holds.
    standin::Session &host() { return stepper_.session(); }
    int viewportCount() { return host().host.viewports.count(); }
    const standin::Panel *panel() const { return stepper_.panel(); }
    const std::string &modulePath() const { return stepper_.modulePath(); }
    // The session as it stands: the steps taken, without any held until a stroke ends.
    const SessionFile &session() const { return session_; }
    size_t edits() const;
    size_t redoable() const { return undone_.size(); }
    // The strokes the overlay shows (the last picture's count, or a draw that paints nothing).
    int strokes();
    bool bounds(standin::Vec3 *least, standin::Vec3 *most) const {
        return stepper_.bounds(least, most);
    }
    std::string obj() const { return stepper_.obj(); }
    // The session as a session file with a redraw of every viewport at its end (session()
    // without them is writeSession's), so that `run` writes a picture of each as it is now.
    std::string sessionWithRedraws() const;
    JournalWriter &journal() { return *journal_; }

    // What the pictures follow. drawn(v) grows whenever what viewport v shows may have changed,
    // changes() whenever more than the pictures did (the state a page shows).
    uint64_t drawn(int viewport) const { return drawn_.at(size_t(viewport)); }
    uint64_t changes() const { return changes_; }
    // Viewport's picture now, drawn by the module's draw slot (PictureReader::picture's changed
    // box); held by the stepper until the viewport's next picture.
    const Image &picture(int viewport, Rect *changed);
    // The viewport an open stroke draws in, if any: the other views follow it less often.
    std::optional<int> strokeViewport() const;

private:
    struct Press {
        Hand hand;
        int viewport;
        bool dead;  // pressed with "Paint" off: nothing of it reaches the module
    };
    struct Checkpoint {
        size_t steps;
        std::unique_ptr<Stepper::Snapshot> snapshot;
    };

    // The journal begun, and the session's steps taken as a start's.
    void begin(std::string journalPath);
    // Refuses an edit of another hand's while one drags; a hand's own edit ends its stroke.
    void claim(Hand hand);
    // The open stroke ends as a release at its last point would end it; then the steps held
    // meanwhile are taken.
    void endPress();
    void takeHeld();
    void hold(const Step &step);
    // A resize to the size the viewport has.
    bool unchanged(const Step &resize);
    // Adds a step before it is applied: the journal first; an edit forgets what could be redone.
    void record(const Step &step);
    // Records the step, then applies it; refused when the module refuses it.
    void act(Step step);
    void apply(const Step &step);
    void checkpoint();
    // The state with the steps from `from` on applied again from the last checkpoint before.
    void rebuild(size_t from);
    void journalled(const std::function<void()> &write);
    void room(size_t steps, size_t points) const;
    void kept(const Step &step, int sign);
    Step *openStroke();

    void touched(int viewport);  // the strokes may have changed too
    void changed(int viewport);  // -1: every viewport; the state too
    void redraw(int viewport);   // the pictures only

    Stepper stepper_;
    SessionFile session_;
    std::unique_ptr<JournalWriter> journal_;
    bool written_ = false;  // a record since the journal's start
    int owedUndos_ = 0;     // undos of steps the module refused that the journal could not take yet
    long long points_ = 0;  // in the session's steps
    // The state after the first `steps` steps, the start's first: what an undo rebuilds from.
    std::vector<Checkpoint> checkpoints_;
    size_t checkpointWork_;
    std::vector<std::vector<Step>> undone_;  // edits taken back, the last one first to come back
    std::optional<Press> press_;
    std::optional<Hand> cameraHand_;  // a camera drag under way
    std::vector<Step> held_;          // sizes and times given during the open stroke
    bool strokesKnown_ = false;
    int strokes_ = 0;
    std::vector<uint64_t> drawn_;
    uint64_t changes_ = 0;
};

}  // namespace live
}  // namespace host_tool
