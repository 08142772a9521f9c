#include "tools/dravel-host/live/live_session.h"

#include <algorithm>
#include <utility>

#include "module/names.h"
#include "tools/dravel-host/files/files.h"
#include "tools/dravel-host/process/guard.h"
#include "tools/dravel-host/session/edits.h"
#include "tools/dravel-host/session/journal.h"

namespace host_tool::live {
namespace {

// A refusal on its way out of an operation, which returns it as its result.
struct Refusal {
    Outcome outcome;
    std::string why;
};

[[noreturn]] void refuse(Outcome outcome, std::string why) {
    throw Refusal{outcome, std::move(why)};
}

template <class Operation>
Result attempt(Operation &&operation) {
    try {
        return operation();
    } catch (const Refusal &refusal) {
        return {refusal.outcome, refusal.why};
    }
}

constexpr char kBusy[] = "another window is drawing";

// Past this many checkpoints the oldest but the start's goes: each holds a copy of the canvas (up
// to 8 MB).
constexpr size_t kCheckpoints = 8;
constexpr size_t kFreezeWork = 1000;  // a freeze unprojects every stroke

size_t stepWork(const Step &step) {
    if (step.kind == Step::Kind::stroke) return step.points.size() + 1;
    if (step.kind == Step::Kind::freeze || step.kind == Step::Kind::control) return kFreezeWork;
    return 1;
}

// The module file, once the start is known to fit; its loading is guarded from here.
const std::string &loading(const std::string &modulePath, const SessionFile &start) {
    if (start.viewports.size() > kMaxViewports)
        throw InputError("the session has " + std::to_string(start.viewports.size()) +
                         " viewports; serve shows at most " + std::to_string(kMaxViewports));
    long long pixels = 0;
    for (const NamedViewport &v : start.viewports)
        pixels += static_cast<long long>(v.viewport.width) * v.viewport.height;
    if (pixels > kMaxServedPixels)
        throw InputError("the session's viewports hold " + std::to_string(pixels) +
                         " pixels together, more than serve keeps pictures of (" +
                         std::to_string(kMaxServedPixels) + ")");
    if (start.steps.size() > kMaxSteps)
        throw InputError("the session has " + std::to_string(start.steps.size()) +
                         " steps, more than serve keeps (" + std::to_string(kMaxSteps) + ")");
    if (!isFile(modulePath)) throw InputError("no module file " + modulePath);
    guard::begin("loading %s", modulePath.c_str());
    return modulePath;
}

// A step's name in the line that a crash or a hang in it ends the server with, as run's.
void guardStep(size_t index, const Step &step) {
    guard::begin("steps[%zu] (%s)", index, kindName(step.kind));
}

bool samePlace(const standin::WindowPoint &a, const standin::WindowPoint &b) {
    return a.x == b.x && a.y == b.y;
}

}  // namespace

LiveSession::LiveSession(const std::string &modulePath, SessionFile start, std::string journalPath,
                         size_t checkpointWork)
    : stepper_(loading(modulePath, start), start.viewports), session_(std::move(start)),
      checkpointWork_(checkpointWork) {
    drawn_.assign(session_.viewports.size(), 0);
    guard::Scope guarded;
    guard::begin("starting the session");
    checkpoints_.push_back({0, stepper_.snapshot()});
    begin(std::move(journalPath));
}

void LiveSession::restart(SessionFile start, std::string journalPath) {
    // Nothing was done since the last start: the module, the journal and the pictures are as
    // they were then (a restore alone copies the whole canvas).
    if (!written_ && held_.empty() && !press_ && !cameraHand_ && undone_.empty() &&
        journalPath == journal_->path())
        return;
    guard::Scope guarded;
    guard::begin("starting the session again");
    checkpoints_.resize(1);
    stepper_.restore(*checkpoints_[0].snapshot);
    journal_.reset();
    session_ = std::move(start);
    undone_.clear();
    held_.clear();
    press_.reset();
    cameraHand_.reset();
    owedUndos_ = 0;
    points_ = 0;
    touched(-1);
    begin(std::move(journalPath));
}

void LiveSession::begin(std::string journalPath) {
    journal_ = std::make_unique<JournalWriter>(journalPath, session_);
    written_ = false;
    guard::afterword("; the journal " + journalPath + " holds every step so far");
    std::vector<Step> steps = std::move(session_.steps);
    session_.steps.clear();
    session_.steps.reserve(steps.size());
    // Each step moves over as it is taken, so that the session is not held twice meanwhile.
    for (Step &step : steps) {
        checkpoint();
        journal_->add(step);
        session_.steps.push_back(std::move(step));
        kept(session_.steps.back(), +1);
        guardStep(session_.steps.size() - 1, session_.steps.back());
        stepper_.apply(session_.steps.back());
    }
}

LiveSession::~LiveSession() {
    // The module's canvases go with the stepper and the checkpoints.
    guard::begin("ending the session");
}

size_t LiveSession::edits() const { return editCount(session_.steps); }

// Before a new step: the steps so far can no longer change, and once they have cost enough
// calls since the last checkpoint, their state is kept, so that an undo replays only from there.
void LiveSession::checkpoint() {
    size_t work = 0;
    for (size_t i = checkpoints_.back().steps; i < session_.steps.size(); ++i)
        work += stepWork(session_.steps[i]);
    if (work < checkpointWork_) return;
    if (checkpoints_.size() > kCheckpoints) checkpoints_.erase(checkpoints_.begin() + 1);
    guard::Scope guarded;
    guard::begin("a checkpoint after steps[%zu]", session_.steps.size() - 1);
    checkpoints_.push_back({session_.steps.size(), stepper_.snapshot()});
}

void LiveSession::journalled(const std::function<void()> &write) {
    written_ = true;
    try {
        for (; owedUndos_ > 0; --owedUndos_) journal_->undo();
        write();
    } catch (const InputError &failure) {
        refuse(Outcome::journal,
               std::string("journal: ") + failure.what() +
                   "; nothing was done, so that the journal holds just what the module was given");
    }
}

void LiveSession::kept(const Step &step, int sign) {
    points_ += sign * static_cast<long long>(step.points.size());
}

void LiveSession::room(size_t steps, size_t points) const {
    if (session_.steps.size() + steps > kMaxSteps ||
        points_ + static_cast<long long>(points) > static_cast<long long>(kMaxPoints))
        refuse(Outcome::full, "session: it holds " + std::to_string(session_.steps.size()) +
                                  " steps and " + std::to_string(points_) +
                                  " points, as much as serve keeps (" + std::to_string(kMaxSteps) +
                                  " steps, " + std::to_string(kMaxPoints) +
                                  " points); save it and go on with a new one");
}

Step *LiveSession::openStroke() {
    if (!press_ || press_->dead || session_.steps.empty()) return nullptr;
    Step &last = session_.steps.back();
    return last.kind == Step::Kind::stroke && !last.up && last.viewport == press_->viewport
               ? &last
               : nullptr;
}

void LiveSession::record(const Step &step) {
    std::vector<Step> &steps = session_.steps;
    const bool replacing = !steps.empty() && replaces(shapeOf(steps.back()), shapeOf(step));
    room(replacing ? 0 : 1, step.points.size());
    if (!replacing) checkpoint();
    journalled([&] { journal_->add(step); });
    if (replacing) {
        // A checkpoint taken after the step it replaces holds that step's view.
        while (checkpoints_.size() > 1 && checkpoints_.back().steps >= steps.size())
            checkpoints_.pop_back();
        kept(steps.back(), -1);
        steps.back() = step;
    } else {
        steps.push_back(step);
    }
    kept(step, +1);
    if (!isViewStep(step.kind)) undone_.clear();
}

void LiveSession::apply(const Step &step) {
    guard::Scope guarded;
    guardStep(session_.steps.size() - 1, step);
    stepper_.apply(step);
}

void LiveSession::act(Step step) {
    step.where = "steps[" + std::to_string(session_.steps.size()) + "]";
    record(step);
    try {
        apply(step);
    } catch (const InputError &failure) {
        // A step the module refused (its create gave null): it is not part of the session. An
        // undo the journal cannot take now is written before its next record.
        kept(session_.steps.back(), -1);
        session_.steps.pop_back();
        try {
            journal_->undo();
        } catch (const InputError &) {
            ++owedUndos_;
        }
        refuse(Outcome::refused, failure.what());
    }
    // A camera or a size changes its own view alone, and no stroke.
    if (step.kind == Step::Kind::camera || step.kind == Step::Kind::resize)
        changed(step.viewport);
    else
        touched(-1);
}

void LiveSession::claim(Hand hand) {
    if ((press_ && press_->hand != hand) || (cameraHand_ && *cameraHand_ != hand))
        refuse(Outcome::busy, kBusy);
    if (cameraHand_) cameraHand_.reset();
    if (press_) endPress();
}

void LiveSession::endPress() {
    if (Step *open = openStroke()) {
        const standin::WindowPoint at = open->points.back();
        journalled([&] { journal_->extend({}, true); });
        open->up = true;
        guard::Scope guarded;
        guard::begin("steps[%zu] (stroke), the pointer's up at (%g, %g)", session_.steps.size() - 1,
                     at.x, at.y);
        stepper_.pointer(open->viewport, Step::Pointer::up, at);
        touched(-1);
    }
    press_.reset();
    takeHeld();
}

// A held step the journal cannot take yet stays held, for the next time a stroke ends or the
// hand leaves; the stroke's own end stands.
void LiveSession::takeHeld() {
    while (!held_.empty() && !press_) {
        const Step &step = held_.front();
        if (step.kind != Step::Kind::resize || !unchanged(step)) {
            try {
                act(step);
            } catch (const Refusal &refusal) {
                if (refusal.outcome == Outcome::journal || refusal.outcome == Outcome::full) return;
            }
        }
        held_.erase(held_.begin());
    }
}

bool LiveSession::unchanged(const Step &resize) {
    const standin::Viewport &now = host().host.viewports.at(resize.viewport);
    return now.width == resize.width && now.height == resize.height;
}

void LiveSession::hold(const Step &step) {
    if (!held_.empty() && replaces(shapeOf(held_.back()), shapeOf(step)))
        held_.back() = step;
    else
        held_.push_back(step);
}

Result LiveSession::pointer(Hand hand, int viewport, Step::Pointer action,
                            standin::WindowPoint at) {
    return attempt([&]() -> Result {
        if ((press_ && press_->hand != hand) || (cameraHand_ && *cameraHand_ != hand))
            refuse(Outcome::busy, kBusy);
        if (press_ && press_->dead) {
            // Nothing of a press made with "Paint" off reaches the module, up to its release.
            if (action != Step::Pointer::move) press_.reset();
            if (action != Step::Pointer::down) return {};
        }
        if (action == Step::Pointer::down) {
            takeHeld();
            if (!stepper_.painting()) {
                press_ = Press{hand, viewport, true};
                refuse(Outcome::refused, std::string("\"") + dravel::kPaintLabel +
                                             "\" is off: tick it to draw; nothing was recorded");
            }
        }
        // A drag is recorded as one stroke step while nothing comes between its calls; what a
        // stroke step cannot say (an up away from its last point, moves with no press) becomes a
        // pointer step of its own. Either replays to the same calls.
        Step *open = openStroke();
        const bool extends = action == Step::Pointer::move && open && open->viewport == viewport;
        if (extends) {
            room(0, 1);
            journalled([&] { journal_->extend({at}, false); });
            open->points.push_back(at);
            ++points_;
        } else if (action == Step::Pointer::up && open && open->viewport == viewport &&
                   samePlace(open->points.back(), at)) {
            journalled([&] { journal_->extend({}, true); });
            open->up = true;
        } else {
            Step step{};
            step.viewport = viewport;
            step.points = {at};
            step.kind = action == Step::Pointer::down ? Step::Kind::stroke : Step::Kind::pointer;
            step.up = action != Step::Pointer::down;
            step.action = action;
            step.where = "steps[" + std::to_string(session_.steps.size()) + "]";
            record(step);
        }
        if (action == Step::Pointer::down) press_ = Press{hand, viewport, false};
        Result result;
        {
            guard::Scope guarded;
            guard::begin("steps[%zu] (%s), the pointer's %s at (%g, %g)", session_.steps.size() - 1,
                         kindName(session_.steps.back().kind), pointerName(action), at.x, at.y);
            result.slot = stepper_.pointer(viewport, action, at);
        }
        // The overlay shows the strokes in every viewport. A move within a drag changes nothing
        // else the state tells (no step, no stroke begins or ends).
        if (extends)
            redraw(-1);
        else
            touched(-1);
        if (action == Step::Pointer::up && press_) {
            press_.reset();
            takeHeld();
        }
        return result;
    });
}

Result LiveSession::control(Hand hand, int index, std::optional<int32_t> value) {
    return attempt([&]() -> Result {
        claim(hand);
        const standin::Panel *built = stepper_.panel();
        if (!built || index < 0 || size_t(index) >= built->controls.size())
            refuse(Outcome::refused, "index: there is no control " + std::to_string(index));
        const standin::HostControl &control = *built->controls[size_t(index)];
        Step step{};
        step.kind = Step::Kind::control;
        step.label = control.label;
        if (built->control(control.label) != &control) step.index = index;
        step.hasValue = value.has_value();
        step.value = value.value_or(0);
        act(std::move(step));
        return {};
    });
}

Result LiveSession::canvas(Hand hand, Step::Kind kind) {
    return attempt([&]() -> Result {
        claim(hand);
        Step step{};
        step.kind = kind;
        act(std::move(step));
        return {};
    });
}

Result LiveSession::time(Hand hand, double seconds) {
    return attempt([&]() -> Result {
        if (cameraHand_ && *cameraHand_ != hand) refuse(Outcome::busy, kBusy);
        Step step{};
        step.kind = Step::Kind::time;
        step.seconds = seconds;
        if (press_) {
            hold(step);
            return {Outcome::done, "", 0, true};
        }
        act(std::move(step));
        return {};
    });
}

Result LiveSession::camera(Hand hand, int viewport, const standin::Camera &camera, bool dragging) {
    return attempt([&]() -> Result {
        if ((press_ && press_->hand != hand) || (cameraHand_ && *cameraHand_ != hand))
            refuse(Outcome::busy, kBusy);
        Step step{};
        step.kind = Step::Kind::camera;
        step.viewport = viewport;
        step.camera = camera;
        if (press_) {
            hold(step);
            return {Outcome::done, "", 0, true};
        }
        act(std::move(step));
        if (dragging)
            cameraHand_ = hand;
        else
            cameraHand_.reset();
        return {};
    });
}

Result LiveSession::resize(Hand, int viewport, int32_t width, int32_t height) {
    return attempt([&]() -> Result {
        long long pixels = static_cast<long long>(width) * height;
        for (int v = 0; v < viewportCount(); ++v)
            if (v != viewport) {
                const standin::Viewport &other = host().host.viewports.at(v);
                pixels += static_cast<long long>(other.width) * other.height;
            }
        if (pixels > kMaxServedPixels)
            refuse(Outcome::full, "width, height: the viewports would hold " +
                                      std::to_string(pixels) +
                                      " pixels together, more than serve keeps pictures of (" +
                                      std::to_string(kMaxServedPixels) + ", 4 bytes each)");
        Step step{};
        step.kind = Step::Kind::resize;
        step.viewport = viewport;
        step.width = width;
        step.height = height;
        if (press_) {
            hold(step);
            return {Outcome::done, "", 0, true};
        }
        if (!unchanged(step)) act(std::move(step));
        return {};
    });
}

void LiveSession::leave(Hand hand) {
    if (cameraHand_ == hand) cameraHand_.reset();
    if (!press_ || press_->hand != hand) return;
    attempt([&]() -> Result {
        endPress();
        return {};
    });
    // A release the journal could not take leaves the press to the next hand that presses.
    press_.reset();
}

// The state without the steps taken out from `from` on: from the last checkpoint before them,
// the steps after it applied again. The module sees only what a session without them gives it.
void LiveSession::rebuild(size_t from) {
    while (checkpoints_.size() > 1 && checkpoints_.back().steps > from) checkpoints_.pop_back();
    const Checkpoint &start = checkpoints_.back();
    guard::Scope guarded;
    if (start.steps == 0)
        guard::begin("an undo, back to the start of the session");
    else
        guard::begin("an undo, back to the checkpoint after steps[%zu]", start.steps - 1);
    try {
        stepper_.restore(*start.snapshot);
        for (size_t i = start.steps; i < session_.steps.size(); ++i) {
            guard::begin("an undo, steps[%zu] (%s) again", i, kindName(session_.steps[i].kind));
            stepper_.apply(session_.steps[i]);
        }
    } catch (const InputError &failure) {
        touched(-1);
        refuse(Outcome::refused, failure.what());
    }
    touched(-1);
}

Result LiveSession::undo(Hand hand) {
    return attempt([&]() -> Result {
        claim(hand);
        const std::optional<EditSpan> span = lastEdit(session_.steps);
        if (!span) refuse(Outcome::refused, "undo: there is no edit to take back");
        journalled([&] { journal_->undo(); });
        std::vector<Step> &steps = session_.steps;
        const auto first = steps.begin() + static_cast<std::ptrdiff_t>(span->begin);
        const auto last = steps.begin() + static_cast<std::ptrdiff_t>(span->end);
        std::vector<Step> edit(std::make_move_iterator(first), std::make_move_iterator(last));
        steps.erase(first, last);
        for (const Step &step : edit) kept(step, -1);
        undone_.push_back(std::move(edit));
        rebuild(span->begin);
        return {};
    });
}

Result LiveSession::redo(Hand hand) {
    return attempt([&]() -> Result {
        claim(hand);
        if (undone_.empty()) refuse(Outcome::refused, "redo: there is no edit taken back");
        size_t points = 0;
        for (const Step &step : undone_.back()) points += step.points.size();
        room(undone_.back().size(), points);
        checkpoint();
        journalled([&] { journal_->redo(); });
        std::vector<Step> edit = std::move(undone_.back());
        undone_.pop_back();
        try {
            for (Step &step : edit) {
                session_.steps.push_back(std::move(step));
                kept(session_.steps.back(), +1);
                apply(session_.steps.back());
            }
        } catch (const InputError &failure) {
            touched(-1);
            refuse(Outcome::refused, failure.what());
        }
        touched(-1);
        return {};
    });
}

int LiveSession::strokes() {
    if (!strokesKnown_) {
        guard::Scope guarded;
        guard::begin("drawing viewport 0, to count the strokes");
        strokes_ = stepper_.countStrokes();
        strokesKnown_ = true;
    }
    return strokes_;
}

const Image &LiveSession::picture(int viewport, Rect *changed) {
    guard::Scope guarded;
    guard::begin("drawing viewport %d (%s)", viewport,
                 session_.viewports.at(size_t(viewport)).name.c_str());
    const Image &image = stepper_.picture(viewport, changed);
    strokes_ = stepper_.strokesShown();
    strokesKnown_ = true;
    return image;
}

std::optional<int> LiveSession::strokeViewport() const {
    if (!press_ || press_->dead) return std::nullopt;
    return press_->viewport;
}

std::string LiveSession::sessionWithRedraws() const {
    SessionFile copy{session_.description, session_.viewports, session_.steps, {}};
    for (size_t i = 0; i < session_.viewports.size(); ++i) {
        Step redraw{};
        redraw.kind = Step::Kind::redraw;
        redraw.viewport = static_cast<int>(i);
        redraw.picture = session_.viewports[i].name;
        copy.steps.push_back(redraw);
    }
    return writeSession(copy);
}

void LiveSession::touched(int viewport) {
    strokesKnown_ = false;
    changed(viewport);
}

void LiveSession::changed(int viewport) {
    redraw(viewport);
    ++changes_;
}

void LiveSession::redraw(int viewport) {
    for (size_t v = 0; v < drawn_.size(); ++v)
        if (viewport < 0 || int(v) == viewport) ++drawn_[v];
}

}  // namespace host_tool::live
