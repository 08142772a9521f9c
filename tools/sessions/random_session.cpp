// Seeded random sessions: a long run of host calls over several canvas instances (pointer
// events at pixels in and out of the viewports and at positions that name no pixel, paint
// changes with any value, resets, redraws, time changes, copies, saves and short loads, Freeze
// Frame), each call made of the module and of the reference model, and what the host observes
// compared after every step. The seed fixes the whole run: the same seed replays it exactly.
#include <limits.h>
#include <math.h>

#include <chrono>
#include <deque>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "standin/module_file.h"
#include "tools/sessions/driver.h"
#include "tools/sessions/failure_file.h"
#include "tools/sessions/settings.h"

namespace sessions {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr int kMaxInstances = 5;
constexpr size_t kMaxBoxes = 40;
constexpr size_t kHistory = 12;  // actions shown before a failing one
constexpr auto kProgressEvery = std::chrono::seconds(2);

class RandomSession {
public:
    RandomSession(const Settings &settings, const standin::ModuleFile &module, Checker &check)
        : settings_(settings), module_(module), check_(check), rng_(settings.seed) {}

    void run();
    void end() { d_.reset(); }  // the session's canvases destroyed
    std::string notes;
    // What the session did, for cutting a failure down: its viewports and, when record is set,
    // every host call it made.
    bool record = false;
    std::vector<standin::Viewport> views;
    std::vector<HostCall> calls;

private:
    // Each action makes some host calls of the module; it returns how many.
    int64_t act();
    int64_t pointer();
    int64_t other();
    // The other actions, each one kind of host call or a short burst of them, and their mix.
    struct OtherAction;
    static const OtherAction kOtherActions[];
    int64_t drawOverlay();
    int64_t changePaint();
    int64_t resetStrokes();
    int64_t freeze();
    int64_t copy();
    int64_t createOrDestroy();
    int64_t destroy();
    int64_t save();
    int64_t load();
    int64_t timeEvent();
    int64_t smallSlots();
    int64_t dirty();
    int64_t describeAndFlags();
    int64_t switchInstance();
    int64_t activatePanel();
    int64_t activateTool();
    int64_t tapsToFillTheTable();
    int64_t dragToFillAStroke();

    double chance() { return std::uniform_real_distribution<double>(0.0, 1.0)(rng_); }
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    double between(double lo, double hi) {
        return std::uniform_real_distribution<double>(lo, hi)(rng_);
    }
    int alivePick() {
        std::vector<int> alive = d_->alive();
        return alive[pick(static_cast<int>(alive.size()))];
    }
    double coordinate(double extent);
    double step();
    int viewport();
    int32_t anyInt();
    float anyFloat();
    std::vector<standin::Viewport> viewports();

    void say(std::string what) { action_ = std::move(what); }

    const Settings &settings_;
    const standin::ModuleFile &module_;
    Checker &check_;
    std::mt19937_64 rng_;
    std::unique_ptr<Driver> d_;
    int current_ = 0;
    int gestureViewport_ = 0;
    double lastX_ = 100.5, lastY_ = 100.5;
    std::string action_;
    int64_t draws_ = 0, freezes_ = 0, created_ = 1;
};

std::vector<standin::Viewport> RandomSession::viewports() {
    // The first view, where Freeze Frame unprojects, is front or perspective; a view of no size
    // makes every projection in it non-finite. Every draw from the generator is a statement of
    // its own: the order of a call's arguments is the compiler's, and a seed must replay alike in
    // every build.
    const int frontWidth = pick(1900) + 1, frontHeight = pick(1200) + 1;
    const double viewHeight = between(1, 100), distance = between(2, 50);
    const standin::Vec3 eye{between(-20, 20), between(-20, 20), between(3, 30)};
    const int width = pick(1900) + 1, height = pick(1200) + 1;
    const double fov = between(20, 100), nearPlane = between(0.1, 1), farPlane = between(40, 400);
    standin::Viewport front{frontWidth, frontHeight, standin::Camera::front(viewHeight, distance)};
    standin::Viewport perspective{
        width, height,
        standin::Camera::perspective(eye, {0, 0, 0}, {0, 1, 0}, fov, nearPlane, farPlane)};
    standin::Viewport empty{0, 0, standin::Camera::front(30, 10)};
    if (chance() < 0.5) return {front, perspective, empty};
    return {perspective, front, empty};
}

double RandomSession::coordinate(double extent) {
    double r = chance();
    if (r < 0.80) return std::floor(between(-20, extent + 20)) + 0.5;
    if (r < 0.88) return between(-50, extent + 50);
    const double sign = chance() < 0.5 ? -1 : 1;
    if (r < 0.93) return sign * between(1e3, 1e6);
    if (r < 0.96) return chance() < 0.5 ? sign * between(2.2e9, 5e9) : sign * 1e300;
    if (r < 0.99) {
        const double odd[] = {kNaN, kInfinity, -kInfinity};
        return odd[pick(3)];
    }
    const double edges[] = {2147483647.5, -2147483648.5, 2147483648.0, -2147483649.0, 0.0, -0.5};
    return edges[pick(6)];
}

// A drag step: mostly small, often right at the spacing rule's edge.
double RandomSession::step() {
    double r = chance();
    double sign = chance() < 0.5 ? -1 : 1;
    if (r < 0.6) return between(-40, 40);
    if (r < 0.9) {
        const double edges[] = {10, 11, 10.9, 11.0001, 12};
        return sign * edges[pick(5)];
    }
    return sign * between(40, 300);
}

int RandomSession::viewport() {
    double r = chance();
    if (r < 0.9) return gestureViewport_;
    if (r < 0.97) return pick(3);
    const int invalid[] = {-1, 3, 100, INT_MIN};
    return invalid[pick(4)];
}

int32_t RandomSession::anyInt() {
    const int32_t edges[] = {0, 1, -1, INT_MIN, INT_MAX, 2, 1000, 999};
    return chance() < 0.5 ? edges[pick(8)]
                          : std::uniform_int_distribution<int32_t>(INT_MIN, INT_MAX)(rng_);
}

float RandomSession::anyFloat() {
    const double r = chance();
    if (r < 0.05) return std::numeric_limits<float>::quiet_NaN();
    if (r < 0.1) return std::numeric_limits<float>::infinity();
    return static_cast<float>(between(-1e6, 1e6));
}

int64_t RandomSession::pointer() {
    Driver &d = *d_;
    const CanvasModel &m = d.model(current_);
    const int i = current_;
    double r = chance();
    if (m.penDown ? r < 0.85 : r < 0.12) {
        // A move near the last one, or anywhere.
        if (chance() < 0.9) {
            lastX_ += step();
            lastY_ += step();
        } else {
            lastX_ = coordinate(640);
            lastY_ = coordinate(480);
        }
        int v = viewport();
        say(cat("move on instance ", i, " to (", show(lastX_), ", ", show(lastY_), ") in viewport ",
                v));
        d.move(i, v, lastX_, lastY_);
        return 1;
    }
    if (m.penDown ? r < 0.97 : r < 0.25) {
        int v = viewport();
        say(cat("up on instance ", i, " in viewport ", v));
        d.up(i, v, lastX_, lastY_);
        return 1;
    }
    gestureViewport_ = pick(3);
    const standin::Viewport &view = d.host().viewports.at(gestureViewport_);
    lastX_ = coordinate(view.width);
    lastY_ = coordinate(view.height);
    int v = chance() < 0.97 ? gestureViewport_ : viewport();
    say(cat("down on instance ", i, " at (", show(lastX_), ", ", show(lastY_), ") in viewport ",
            v));
    d.down(i, v, lastX_, lastY_);
    return 1;
}

// Every action besides the pointer's, by weight: its share of the draws that act() does not give
// the pointer is its weight over the sum of the weights.
struct RandomSession::OtherAction {
    double weight;
    int64_t (RandomSession::*run)();
};

const RandomSession::OtherAction RandomSession::kOtherActions[] = {
    {18, &RandomSession::drawOverlay},
    {16, &RandomSession::changePaint},
    {5, &RandomSession::resetStrokes},
    {2, &RandomSession::freeze},
    {3, &RandomSession::copy},
    {2, &RandomSession::createOrDestroy},
    {1, &RandomSession::destroy},
    {5, &RandomSession::save},
    {5, &RandomSession::load},
    {8, &RandomSession::timeEvent},
    {8, &RandomSession::smallSlots},
    {6, &RandomSession::dirty},
    {2, &RandomSession::describeAndFlags},
    {8, &RandomSession::switchInstance},
    {2, &RandomSession::activatePanel},
    {1.5, &RandomSession::activateTool},
    {0.6, &RandomSession::tapsToFillTheTable},
    {0.6, &RandomSession::dragToFillAStroke},
};

int64_t RandomSession::other() {
    double total = 0;
    for (const OtherAction &a : kOtherActions) total += a.weight;
    double r = chance() * total;
    for (const OtherAction &a : kOtherActions)
        if ((r -= a.weight) < 0) return (this->*a.run)();
    // Only rounding leaves r at or above zero here: the last action takes it.
    return (this->*std::end(kOtherActions)[-1].run)();
}

int64_t RandomSession::drawOverlay() {
    Driver &d = *d_;
    const int i = current_;
    int v = chance() < 0.97 ? pick(3) : viewport();
    standin::DrawMode mode =
        ++draws_ % 8 == 0 ? standin::DrawMode::hashTexels : standin::DrawMode::texturePointer;
    say(cat("draw of instance ", i, " in viewport ", v));
    d.draw(i, v, mode);
    return 1;
}

int64_t RandomSession::changePaint() {
    Driver &d = *d_;
    std::vector<int> usable;
    for (size_t b = 0; b < d.boxes.size(); ++b)
        if (d.instances[d.boxes[b].instance].alive) usable.push_back(static_cast<int>(b));
    int box = usable[pick(static_cast<int>(usable.size()))];
    int32_t value = chance() < 0.8 ? pick(2) : anyInt();
    say(cat("\"Paint\" of panel ", box, " (instance ", d.boxes[box].instance, ") set to ", value));
    d.change(box, value);
    return 1;
}

int64_t RandomSession::resetStrokes() {
    Driver &d = *d_;
    const int i = current_;
    say(cat("reset of instance ", i));
    d.reset(i);
    return 1;
}

int64_t RandomSession::freeze() {
    Driver &d = *d_;
    const int i = current_;
    say(cat("Freeze Frame of instance ", i));
    ++freezes_;
    d.freeze(i);
    return 1;
}

int64_t RandomSession::copy() {
    Driver &d = *d_;
    int to = alivePick(), from = alivePick();
    say(cat("copy of instance ", from, " into instance ", to));
    d.copy(to, from);
    return 1;
}

int64_t RandomSession::createOrDestroy() {
    Driver &d = *d_;
    const int i = current_;
    if (static_cast<int>(d.alive().size()) < kMaxInstances) {
        say("create of an instance, with a panel of its own");
        ++created_;
        current_ = d.create();
        if (current_ < 0) current_ = alivePick();
        return 2;
    }
    say(cat("destroy of instance ", i));
    d.destroy(i);
    current_ = alivePick();
    return 1;
}

int64_t RandomSession::destroy() {
    Driver &d = *d_;
    const int i = current_;
    if (d.alive().size() > 1) {
        say(cat("destroy of instance ", i));
        d.destroy(i);
        current_ = alivePick();
    }
    return 1;
}

int64_t RandomSession::save() {
    Driver &d = *d_;
    const int i = current_;
    say(cat("save of instance ", i));
    d.save(i);
    return 1;
}

int64_t RandomSession::load() {
    Driver &d = *d_;
    const int i = current_;
    std::vector<float> values(pick(6));
    for (float &v : values) v = anyFloat();
    say(cat("load of instance ", i, " from ", values.size(), " floats"));
    d.load(i, values);
    return 1;
}

int64_t RandomSession::timeEvent() {
    Driver &d = *d_;
    const int i = current_;
    const double times[] = {0, 0.5, 1.5, -0.5, 1e12, kNaN, kInfinity, between(-100, 100)};
    const double rates[] = {30, 24, 0, -25, kNaN, between(0, 120)};
    int32_t code = chance() < 0.7 ? lw::kEventTimeChanged : anyInt();
    double t = times[pick(8)], fps = rates[pick(6)];
    say(cat("canvas event ", code, " on instance ", i, " at time ", show(t), ", ", show(fps),
            " frames per second"));
    d.timeEvent(i, code, t, fps);
    return 1;
}

int64_t RandomSession::smallSlots() {
    Driver &d = *d_;
    const int i = current_;
    int v = chance() < 0.9 ? pick(3) : viewport();
    int32_t echo = anyInt(), handle = anyInt();
    say(cat("small slots of instance ", i, " in viewport ", v, " (echo ", echo, ", handle ", handle,
            ")"));
    d.smallSlots(i, v, echo, handle);
    return 6;
}

int64_t RandomSession::dirty() {
    Driver &d = *d_;
    const int i = current_;
    say(cat("dirty state of instance ", i));
    d.dirty(i);
    return 1;
}

int64_t RandomSession::describeAndFlags() {
    Driver &d = *d_;
    const int i = current_;
    say(cat("describe and flags of instance ", i));
    d.describeAndFlags(i);
    return 2;
}

int64_t RandomSession::switchInstance() {
    current_ = alivePick();
    return 0;
}

int64_t RandomSession::activatePanel() {
    Driver &d = *d_;
    const int i = current_;
    if (d.boxes.size() < kMaxBoxes) {
        say(cat("panel activation for instance ", i));
        d.activatePanel(i);
    }
    return 1;
}

int64_t RandomSession::activateTool() {
    Driver &d = *d_;
    const int i = current_;
    int32_t version = chance() < 0.5 ? lw::kClassVersion : anyInt();
    say(cat("tool activation with version ", version));
    d.activateTool(i, version);
    return 1;
}

int64_t RandomSession::tapsToFillTheTable() {
    Driver &d = *d_;
    const int i = current_;
    // Enough presses to fill the stroke table, mostly with painting on, shown at once.
    int taps = 200 + pick(900);
    say(cat(taps, " presses and releases on instance ", i, " in viewport 0, then a draw"));
    if (chance() < 0.8) d.setPaint(i, true);
    if (chance() < 0.5) d.reset(i);
    const standin::Viewport &view = d.host().viewports.at(0);
    for (int t = 0; t < taps; ++t) {
        double x = std::floor(between(0, view.width)) + 0.5,
               y = std::floor(between(0, view.height)) + 0.5;
        d.down(i, 0, x, y);
        d.up(i, 0, x, y);
    }
    d.draw(i, 0);
    return 2 * taps + 2;
}

int64_t RandomSession::dragToFillAStroke() {
    Driver &d = *d_;
    const int i = current_;
    // A drag long enough to fill one stroke, mostly with painting on, shown at once.
    int moves = 1000 + pick(200);
    say(cat("a drag of ", moves, " diagonal moves on instance ", i, " in viewport 0, then a draw"));
    if (chance() < 0.8) d.setPaint(i, true);
    if (chance() < 0.5) d.reset(i);
    double x = 0.5, y = 0.5;
    d.down(i, 0, x, y);
    for (int k = 0; k < moves; ++k) d.move(i, 0, x += 11, y += 11 + (k % 3));
    d.up(i, 0, x, y);
    d.draw(i, 0);
    return moves + 4;
}

int64_t RandomSession::act() { return chance() < 0.55 ? pointer() : other(); }

void RandomSession::run() {
    const Settings &options = settings_;
    Checker &check = check_;
    views = viewports();
    d_ = std::make_unique<Driver>(module_, check,
                                  [&](standin::Host &host) { host.viewports.set(views); });
    Driver &d = *d_;
    if (record) d.recording = &calls;

    std::deque<std::string> history;
    int64_t events = 0, actions = 0;
    auto started = std::chrono::steady_clock::now(), reported = started;
    auto failIfAny = [&](size_t before) {
        if (check.failures.size() == before) return;
        std::string earlier;
        for (const std::string &h : history) earlier += "\n    " + h;
        check.failures.back() +=
            cat("\n  random session with seed ", options.seed, ", at event ", events, " of ",
                options.events, ", action ", actions, ": ", action_,
                history.empty() ? "" : "\n  the actions before it, oldest first:", earlier,
                "\n  replay: dravel-host validate --module ", options.modulePath, " --seed ",
                options.seed, " --events ", options.events, " --group RandomSession");
        throw Abort{};
    };
    while (events < options.events) {
        size_t before = check.failures.size();
        action_.clear();
        events += act();
        ++actions;
        failIfAny(before);
        if (!action_.empty()) {
            history.push_back(action_);
            if (history.size() > kHistory) history.pop_front();
        }
        auto now = std::chrono::steady_clock::now();
        if (options.progress && now - reported >= kProgressEvery) {
            reported = now;
            options.progress(cat(events, " of ", options.events, " events"));
        }
    }
    // Every instance shown in every view and frozen once more at the end.
    size_t before = check.failures.size();
    for (int i : d.alive()) {
        for (int v = 0; v < 3; ++v) {
            say(cat("final draw of instance ", i, " in viewport ", v));
            d.draw(i, v, standin::DrawMode::hashTexels);
            failIfAny(before);
        }
        say(cat("final Freeze Frame of instance ", i));
        d.freeze(i);
        failIfAny(before);
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    notes = cat(events, " events in ", actions, " actions, seed ", options.seed, ", ", created_,
                " instances, ", draws_, " draws, ", freezes_, " Freeze Frames, ",
                static_cast<int64_t>(events / (seconds > 0 ? seconds : 1)), " events/s");
}

// One seeded session of settings().events host calls. A failure says where in the session it
// came, what the calls before it were, and how to replay it.
TEST(RandomSession, FollowsTheReferenceModel) {
    const Settings &current = settings();
    standin::ModuleFile module(current.modulePath);
    ASSERT_TRUE(module.ok()) << "the module does not load: " << module.status().text();
    Checker check;
    RandomSession session(current, module, check);
    try {
        session.run();
    } catch (const Abort &) {
        // the failure that ended the session is recorded
    }
    for (const std::string &failure : check.failures) ADD_FAILURE() << failure;
    if (!session.notes.empty()) RecordProperty("notes", session.notes);
    session.end();
    if (check.passed() || current.failurePath.empty()) return;
    // The same seed makes the same calls: run again, this time writing each call down, and cut
    // the failure down from those. A run that passes keeps no list of its calls.
    Checker again;
    RandomSession recorded(current, module, again);
    recorded.record = true;
    try {
        recorded.run();
    } catch (const Abort &) {}
    recorded.end();
    RecordProperty("failure session",
                   saveFailureSession(current, module, recorded.views, recorded.calls));
}

}  // namespace

}  // namespace sessions
