#include "tools/dravel-host/commands/serve.h"

#include <ctype.h>
#include <math.h>

#include <string.h>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <string_view>

#include <nlohmann/json.hpp>

#include "module/names.h"
#include "tools/dravel-host/commands/page.h"
#include "tools/dravel-host/files/files.h"
#include "tools/dravel-host/process/guard.h"
#include "tools/dravel-host/session/journal.h"
#include "tools/json/fields.h"

namespace host_tool {
namespace {

using nlohmann::json;

// A scene time the host can show: far beyond any animation, and small enough that the frame
// number the module works out from it fits its 32-bit integer at any frame rate.
constexpr double kMaxSeconds = 1e6;
constexpr char kJsonType[] = "application/json";
constexpr char kOutOfMemory[] =
    "memory: the server has no memory left for this request; nothing of it was done";

struct BadRequest {
    int status;
    std::string why;
};

[[noreturn]] void refuse(const std::string &why, int status = 400) {
    throw BadRequest{status, why};
}

http::Response answer(const json &body, int status = 200) {
    // A module's labels need not be UTF-8: such bytes become U+FFFD rather than an exception.
    return {status, kJsonType, body.dump(-1, ' ', false, json::error_handler_t::replace), ""};
}

// The fields of one request body, as json_fields reads them: every message "FIELD: why", a 400.
class Body : public json_fields::Fields {
public:
    explicit Body(const json &value) : Fields(value, Spelling::colon) {
        if (!value.is_object()) refuse("body: expected a JSON object {...}");
    }

protected:
    void raise(const std::string &why) const override { refuse(why); }

public:
    int index(const char *key, int count, const char *what) {
        const json &v = take(key);
        if (!v.is_number_integer())
            refuse(std::string(key) + ": must be a whole number (" + what + ")");
        // A number past what a long long holds is out of range too, and named as it was sent.
        const bool inRange = v.is_number_unsigned()
                                 ? v.get<unsigned long long>() < static_cast<unsigned>(count)
                                 : v.get<long long>() >= 0 && v.get<long long>() < count;
        if (!inRange)
            refuse(std::string(key) + ": " + v.dump() + " is out of range; " +
                   (count ? "the " + std::string(what) + "s are 0 to " + std::to_string(count - 1)
                          : "there is no " + std::string(what)));
        return v.get<int>();
    }

    double number(const char *key, double limit) {
        const double d = Fields::number(key);
        if (!isfinite(d)) refuse(std::string(key) + ": must be a finite number");
        std::string bound = json(limit).dump();
        if (fabs(d) > limit) refuse(std::string(key) + ": must lie within " + bound);
        return d;
    }

    // The row whose word the key's string is; wordOf(row) spells a row.
    template <class Rows, class WordOf>
    const auto &choice(const char *key, const Rows &rows, WordOf wordOf) {
        const json &v = take(key);
        std::string list;
        for (const auto &row : rows)
            list += (list.empty() ? "\"" : ", \"") + std::string(wordOf(row)) + "\"";
        if (v.is_string())
            for (const auto &row : rows)
                if (v.get<std::string>() == wordOf(row)) return row;
        refuse(std::string(key) + ": must be one of " + list);
    }

    // One of the step kinds, by the word a session file gives it.
    Step::Kind kind(const char *key, std::initializer_list<Step::Kind> kinds) {
        return choice(key, kinds, kindName);
    }
};

// A step that is its kind alone, named by the body's "action".
Step actionStep(const json &value, std::initializer_list<Step::Kind> kinds) {
    Body body(value);
    Step step{};
    step.kind = body.kind("action", kinds);
    body.done();
    return step;
}

std::string controlType(const standin::HostControl &control) {
    if (control.typeName == lw::kBoolControlName) return "check box";
    if (control.typeName == lw::kButtonControlName) return "button";
    return control.typeName;
}

bool sameLetters(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return tolower(static_cast<unsigned char>(x)) ==
                      tolower(static_cast<unsigned char>(y));
           });
}

// What a request names: the path without its query, and the server's name. A target in absolute
// form ("http://HOST/PATH", as a client sends it to a proxy) names the server itself, in place of
// the Host header. path is "" when the target is neither that nor a path.
struct Target {
    std::string path, host;
};

Target targetOf(const http::Request &request) {
    constexpr std::string_view kScheme = "http://";
    std::string_view target = request.target;
    Target named{"", request.host};
    if (target.size() >= kScheme.size() && sameLetters(target.substr(0, kScheme.size()), kScheme)) {
        target.remove_prefix(kScheme.size());
        const size_t slash = target.find('/');
        named.host = std::string(target.substr(0, slash));
        target = slash == std::string_view::npos ? "/" : target.substr(slash);
    }
    target = target.substr(0, target.find('?'));
    if (!target.empty() && target[0] == '/') named.path = std::string(target);
    return named;
}

// Content-Type names application/json, with or without parameters ("; charset=utf-8").
bool isJsonType(const std::string &type) {
    std::string_view media(type);
    media = media.substr(0, media.find(';'));
    while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.remove_suffix(1);
    while (!media.empty() && (media.front() == ' ' || media.front() == '\t'))
        media.remove_prefix(1);
    return sameLetters(media, kJsonType);
}

// "/api/viewport/12.png" -> 12; -1 when the name is not digits and ".png", -2 when too many.
int viewportOfPath(const std::string &path) {
    const std::string prefix = "/api/viewport/", suffix = ".png";
    if (path.size() <= prefix.size() + suffix.size() || path.rfind(prefix, 0) != 0 ||
        path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0)
        return -1;
    const std::string digits =
        path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return -1;
    int n = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    return error == std::errc() ? n : -2;
}

const PageFile *pageFile(const std::string &path) {
    if (path.empty()) return nullptr;  // a target that is no path
    const std::string name = path == "/" ? "index.html" : path.substr(1);
    for (const PageFile *f = kPageFiles; !f->name.empty(); ++f)
        if (f->name == name) return f;
    return nullptr;
}

// Past this many checkpoints the oldest but the start's goes: each holds a copy of the canvas (up
// to 8 MB).
constexpr size_t kCheckpoints = 8;
constexpr size_t kFreezeWork = 1000;  // a freeze unprojects every stroke

size_t stepWork(const Step &step) {
    if (step.kind == Step::Kind::stroke) return step.points.size() + 1;
    if (step.kind == Step::Kind::freeze || step.kind == Step::Kind::control) return kFreezeWork;
    return 1;
}

// How often, during a drag, the views the drag is not in are drawn.
constexpr int kOthersDuringDragMs = 100;

// How many of the last messages GET /api/stats speaks for.
constexpr size_t kFramesKept = 1000;
constexpr uint32_t kPatchKind = 1;

void putWord(std::string &out, size_t at, uint32_t v) {
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
        static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    memcpy(&out[at], bytes, 4);
}

Rect unite(const Rect &a, const Rect &b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    const int x = std::min(a.x, b.x), y = std::min(a.y, b.y);
    return {x, y, std::max(a.x + a.width, b.x + b.width) - x,
            std::max(a.y + a.height, b.y + b.height) - y};
}

Rect clip(const Rect &r, const Image &image) {
    const int x = std::max(0, r.x), y = std::max(0, r.y);
    const int right = std::min(image.width, r.x + r.width);
    const int bottom = std::min(image.height, r.y + r.height);
    return right > x && bottom > y ? Rect{x, y, right - x, bottom - y} : Rect{};
}

// The frame the host's time field shows: the time in frames, rounded down.
long long hostFrame(double seconds, double framesPerSecond) {
    return static_cast<long long>(floor(seconds * framesPerSecond + 1e-9));
}

// The module file, once it is known to be there; its loading is guarded from here.
const std::string &loading(const std::string &modulePath, const SessionFile &start) {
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

}  // namespace

SessionFile quadLayout() {
    using standin::Camera;
    constexpr int kWidth = 640, kHeight = 400;
    // 1/16 world unit a pixel in the orthographic views, as in the host's own front view.
    constexpr double kViewHeight = kHeight / 16.0, kDistance = 10, kFar = 20;
    auto ortho = [&](standin::Vec3 eye, standin::Vec3 up) {
        return standin::Viewport{
            kWidth, kHeight,
            Camera{Camera::Kind::orthographic, eye, {0, 0, 0}, up, kViewHeight, 0.0, 0.0, kFar}};
    };
    // Freeze Frame unprojects every stroke through the first view at depth 0.5, which a
    // perspective camera puts at near + 0.5 * (far - near) along its view. The eye (6, 6, 7) lies
    // 11 units from the target, and near 0.5 and far 21.5 put depth 0.5 there, so that a stroke
    // drawn anywhere in it lands in a plane through the origin, within the other views' framing
    // (at most about 10 units from the origin along x, 9.2 along z and 5.3 along y).
    constexpr double kNear = 0.5, kFarPerspective = 21.5;
    SessionFile layout;
    layout.description = "The four views a modeller opens with: perspective, top, front and right.";
    layout.viewports = {
        {"perspective",
         {kWidth, kHeight,
          Camera::perspective({6, 6, 7}, {0, 0, 0}, {0, 1, 0}, 60, kNear, kFarPerspective)}},
        // Seen from above, the screen's up is the scene's -z (away from the front view's eye).
        {"top", ortho({0, kDistance, 0}, {0, 0, -1})},
        {"front", ortho({0, 0, kDistance}, {0, 1, 0})},
        {"right", ortho({kDistance, 0, 0}, {0, 1, 0})},
    };
    return layout;
}

std::set<std::string> hostNames(const std::string &address, uint16_t port) {
    if (!http::isLoopback(address)) return {};
    const std::string portText = std::to_string(port);
    const std::string name = address.find(':') != std::string::npos ? "[" + address + "]" : address;
    return {name + ":" + portText, "localhost:" + portText};
}

const char *moduleWidth() {
#ifdef _WIN32
    return sizeof(void *) == 8 ? "x86-64" : "i686";
#else
    return "native";
#endif
}

Live::Live(const std::string &modulePath, SessionFile start, std::string journalPath,
           size_t checkpointWork)
    : stepper_(loading(modulePath, start), start.viewports), session_(std::move(start)),
      journal_(std::move(journalPath)), checkpointWork_(checkpointWork) {
    guard::Scope guarded;
    journalWriter_ = std::make_unique<JournalWriter>(journal_, session_);
    guard::afterword("; the journal " + journal_ + " holds every step so far");
    guard::begin("starting the session");
    checkpoints_.push_back({0, stepper_.snapshot()});
    std::vector<Step> steps = std::move(session_.steps);
    session_.steps.clear();
    session_.steps.reserve(steps.size());
    // Each step moves over as it is taken, so that the session is not held twice meanwhile.
    for (Step &step : steps) {
        checkpoint();
        journalWriter_->add(step);
        session_.steps.push_back(std::move(step));
        kept(session_.steps.back(), +1);
        guardStep(session_.steps.size() - 1, session_.steps.back());
        stepper_.apply(session_.steps.back());
    }
}

Live::~Live() {
    // The module's canvases go with the stepper and the checkpoints.
    guard::begin("ending the session");
}

// Before a new step: the steps so far can no longer change, and once they have cost enough
// calls since the last checkpoint, their state is kept, so that an undo replays only from there.
void Live::checkpoint() {
    size_t work = 0;
    for (size_t i = checkpoints_.back().steps; i < session_.steps.size(); ++i)
        work += stepWork(session_.steps[i]);
    if (work < checkpointWork_) return;
    if (checkpoints_.size() > kCheckpoints) checkpoints_.erase(checkpoints_.begin() + 1);
    guard::Scope guarded;
    guard::begin("a checkpoint after steps[%zu]", session_.steps.size() - 1);
    checkpoints_.push_back({session_.steps.size(), stepper_.snapshot()});
}

void Live::journalled(const std::function<void()> &write) {
    try {
        for (; owedUndos_ > 0; --owedUndos_) journalWriter_->undo();
        write();
    } catch (const InputError &failure) {
        refuse(std::string("journal: ") + failure.what() +
                   "; nothing was done, so that the journal holds just what the module was given",
               503);
    }
}

void Live::kept(const Step &step, int sign) {
    points_ += sign * static_cast<long long>(step.points.size());
}

void Live::room(size_t steps, size_t points) const {
    if (session_.steps.size() + steps > kMaxSteps ||
        points_ + static_cast<long long>(points) > static_cast<long long>(kMaxPoints))
        refuse("session: it holds " + std::to_string(session_.steps.size()) + " steps and " +
                   std::to_string(points_) + " points, as much as serve keeps (" +
                   std::to_string(kMaxSteps) + " steps, " + std::to_string(kMaxPoints) +
                   " points); save it and go on with a new one",
               507);
}

void Live::record(const Step &step) {
    room(1, step.points.size());
    openStroke_ = -1;
    checkpoint();
    journalled([&] { journalWriter_->add(step); });
    session_.steps.push_back(step);
    kept(step, +1);
    undone_.clear();
}

void Live::touched(int viewport) {
    strokesKnown_ = false;
    changed(viewport);
}

void Live::act(const Step &step) {
    record(step);
    try {
        guard::Scope guarded;
        guardStep(session_.steps.size() - 1, step);
        stepper_.apply(step);
    } catch (const InputError &failure) {
        // A step the module refused (its create gave null): it is not part of the session. An
        // undo the journal cannot take now is written before its next record.
        kept(session_.steps.back(), -1);
        session_.steps.pop_back();
        try {
            journalWriter_->undo();
        } catch (const InputError &) {
            ++owedUndos_;
        }
        refuse(failure.what(), 409);
    }
    touched(step.kind == Step::Kind::camera || step.kind == Step::Kind::resize ? step.viewport
                                                                               : -1);
}

http::Response Live::added(Step step) {
    step.where = "steps[" + std::to_string(session_.steps.size()) + "]";
    act(step);
    return answer({{"steps", session_.steps.size()}});
}

http::Response Live::pointer(const json &value) {
    Body body(value);
    const int viewport =
        body.index("viewport", stepper_.session().host.viewports.count(), "viewport");
    const Step::Pointer kind =
        body.choice("action", kPointerWords, [](const PointerWord &w) { return w.word; }).value;
    const standin::WindowPoint at{body.number("x", kMaxWindowPixel),
                                  body.number("y", kMaxWindowPixel)};
    body.done();
    // A drag is recorded as one stroke step while nothing comes between its calls; what a stroke
    // step cannot say becomes a pointer step of its own. Either replays to the same calls.
    std::vector<Step> &steps = session_.steps;
    Step *open = openStroke_ >= 0 && size_t(openStroke_) + 1 == steps.size() &&
                         steps[openStroke_].viewport == viewport
                     ? &steps[openStroke_]
                     : nullptr;
    const bool extends = kind == Step::Pointer::move && open;
    if (extends) {
        room(0, 1);
        journalled([&] { journalWriter_->extend({at}, false); });
        open->points.push_back(at);
        ++points_;
    } else if (kind == Step::Pointer::up && open && open->points.back().x == at.x &&
               open->points.back().y == at.y) {
        journalled([&] { journalWriter_->extend({}, true); });
        open->up = true;
        openStroke_ = -1;
    } else {
        Step step{};
        step.viewport = viewport;
        step.points = {at};
        step.kind = kind == Step::Pointer::down ? Step::Kind::stroke : Step::Kind::pointer;
        step.up = kind != Step::Pointer::down;
        step.action = kind;
        record(step);
        if (kind == Step::Pointer::down) openStroke_ = static_cast<int>(steps.size()) - 1;
    }
    guard::Scope guarded;
    guard::begin("steps[%zu] (%s), the pointer's %s at (%g, %g)", steps.size() - 1,
                 kindName(steps.back().kind), pointerName(kind), at.x, at.y);
    const int32_t result = stepper_.pointer(viewport, kind, at);
    // The overlay shows the strokes in every viewport. A move within a drag changes nothing else
    // the state tells (no step, no stroke begins or ends), so no state goes out for it.
    if (extends)
        redraw(-1);
    else
        touched(-1);
    return answer({{"result", result}, {"steps", session_.steps.size()}});
}

// The state without the last step: from the last checkpoint before it, the steps after the
// checkpoint applied again. The module sees only what a session without that step gives it.
void Live::rebuild() {
    const size_t count = session_.steps.size();
    while (checkpoints_.size() > 1 && checkpoints_.back().steps > count) checkpoints_.pop_back();
    const Checkpoint &from = checkpoints_.back();
    guard::Scope guarded;
    guard::begin("an undo, back to the checkpoint after steps[%zu]", from.steps - 1);
    stepper_.restore(*from.snapshot);
    for (size_t i = from.steps; i < count; ++i) {
        guard::begin("an undo, steps[%zu] (%s) again", i, kindName(session_.steps[i].kind));
        stepper_.apply(session_.steps[i]);
    }
    touched(-1);
}

http::Response Live::undo(const json &value) {
    Body(value).done();
    if (session_.steps.empty()) refuse("undo: there is no step to take back", 409);
    journalled([&] { journalWriter_->undo(); });
    kept(session_.steps.back(), -1);
    undone_.push_back(std::move(session_.steps.back()));
    session_.steps.pop_back();
    openStroke_ = -1;
    try {
        rebuild();
    } catch (const InputError &failure) {
        refuse(failure.what(), 409);
    }
    return answer({{"steps", session_.steps.size()}, {"redoable", undone_.size()}});
}

http::Response Live::redo(const json &value) {
    Body(value).done();
    if (undone_.empty()) refuse("redo: there is no step taken back", 409);
    openStroke_ = -1;
    checkpoint();
    journalled([&] { journalWriter_->redo(); });
    session_.steps.push_back(std::move(undone_.back()));
    undone_.pop_back();
    kept(session_.steps.back(), +1);
    try {
        guard::Scope guarded;
        guardStep(session_.steps.size() - 1, session_.steps.back());
        stepper_.apply(session_.steps.back());
    } catch (const InputError &failure) {
        refuse(failure.what(), 409);
    }
    touched(-1);
    return answer({{"steps", session_.steps.size()}, {"redoable", undone_.size()}});
}

http::Response Live::control(const json &value) {
    Body body(value);
    const standin::Panel *panel = stepper_.panel();
    const int count = panel ? static_cast<int>(panel->controls.size()) : 0;
    const int index = body.index("index", count, "control");
    const standin::HostControl &control = *panel->controls[index];
    Step step{};
    step.kind = Step::Kind::control;
    step.label = control.label;
    if (panel->control(control.label) != &control) step.index = index;
    const bool box = control.typeName == lw::kBoolControlName;
    if (body.has("value")) {
        if (control.typeName == lw::kButtonControlName)
            refuse("value: \"" + control.label + "\" is a button; a press takes no value");
        const json &v = body.take("value");
        if (!v.is_number_integer() || (v.get<long long>() != 0 && v.get<long long>() != 1))
            refuse("value: must be 0 or 1");
        step.hasValue = true;
        step.value = v.get<int>();
    } else if (box) {
        refuse("value: missing; \"" + control.label + "\" is a check box, ticked with 0 or 1");
    }
    body.done();
    act(step);
    return answer({{"steps", session_.steps.size()}});
}

http::Response Live::tool(const json &value) {
    return added(actionStep(value, {Step::Kind::reset}));
}

http::Response Live::time(const json &value) {
    Body body(value);
    Step step{};
    step.kind = Step::Kind::time;
    step.seconds = body.number("seconds", kMaxSeconds);
    body.done();
    return added(step);
}

http::Response Live::canvas(const json &value) {
    return added(actionStep(value, {Step::Kind::copy, Step::Kind::saveLoad}));
}

http::Response Live::resize(const json &value) {
    Body body(value);
    Step step{};
    step.kind = Step::Kind::resize;
    const int count = stepper_.session().host.viewports.count();
    step.viewport = body.index("viewport", count, "viewport");
    step.width = body.index("width", kMaxViewportSide + 1, "width");
    step.height = body.index("height", kMaxViewportSide + 1, "height");
    if (step.width < 1 || step.height < 1) refuse("width, height: must be 1 or more");
    if (static_cast<long long>(step.width) * step.height > kMaxViewportPixels)
        refuse("width, height: a viewport of " + std::to_string(step.width) + " x " +
               std::to_string(step.height) + " pixels is larger than the host draws");
    long long pixels = static_cast<long long>(step.width) * step.height;
    for (int v = 0; v < count; ++v)
        if (v != step.viewport) {
            const standin::Viewport &other = stepper_.session().host.viewports.at(v);
            pixels += static_cast<long long>(other.width) * other.height;
        }
    if (pixels > kMaxServedPixels)
        refuse("width, height: the viewports would hold " + std::to_string(pixels) +
                   " pixels together, more than serve keeps pictures of (" +
                   std::to_string(kMaxServedPixels) + ", 4 bytes each)",
               507);
    body.done();
    return added(step);
}

http::Response Live::camera(const json &value) {
    Body body(value);
    Step step{};
    step.kind = Step::Kind::camera;
    step.viewport = body.index("viewport", stepper_.session().host.viewports.count(), "viewport");
    const json &camera = body.take("camera");
    try {
        step.camera = readCamera(camera, "camera", "request");
    } catch (const InputError &bad) {
        const std::string why = bad.what();
        refuse(why.substr(why.find(": ") + 2));
    }
    body.done();
    return added(step);
}

json Live::state() {
    standin::Session &s = stepper_.session();
    json viewports = json::array();
    for (int i = 0; i < s.host.viewports.count(); ++i) {
        const standin::Viewport &v = s.host.viewports.at(i);
        viewports.push_back({{"index", i},
                             {"name", session_.viewports.at(i).name},
                             {"width", v.width},
                             {"height", v.height},
                             {"camera", json(cameraJson(v.camera))},
                             // The camera the view started with, for its Home.
                             {"home", json(cameraJson(session_.viewports.at(i).viewport.camera))}});
    }
    json panel = nullptr;
    if (const standin::Panel *built = stepper_.panel()) {
        json controls = json::array();
        for (size_t i = 0; i < built->controls.size(); ++i) {
            const standin::HostControl &c = *built->controls[i];
            controls.push_back(
                {{"index", i}, {"type", controlType(c)}, {"label", c.label}, {"value", c.value}});
        }
        panel = {{"title", built->title}, {"controls", controls}};
    }
    json objects = json::array();
    for (const standin::SceneObject &o : s.host.scene.objects)
        objects.push_back(
            {{"name", o.name}, {"points", o.points.size()}, {"polygons", o.polygons.size()}});
    if (!strokesKnown_) {
        guard::Scope guarded;
        guard::begin("drawing viewport 0, to count the strokes");
        strokes_ = stepper_.countStrokes();
        strokesKnown_ = true;
    }
    return {
        {"module", stepper_.modulePath()},
        {"width", moduleWidth()},
        {"viewports", viewports},
        {"panel", panel},
        {"objects", objects},
        {"time", s.host.interfaceInfo.currentTime},
        {"frame", hostFrame(s.host.interfaceInfo.currentTime, s.host.sceneInfo.framesPerSecond)},
        {"fps", s.host.sceneInfo.framesPerSecond},
        {"steps", session_.steps.size()},
        {"redoable", undone_.size()},
        {"strokes", strokes_},
        {"maxStrokes", dravel::kMaxStrokes}};
}

std::string Live::sessionWithRedraws() const {
    SessionFile copy{session_.description, session_.viewports, session_.steps, {}};
    // So that `run` writes a picture of each viewport as it is now.
    for (size_t i = 0; i < session_.viewports.size(); ++i) {
        Step redraw{};
        redraw.kind = Step::Kind::redraw;
        redraw.viewport = static_cast<int>(i);
        redraw.picture = session_.viewports[i].name;
        copy.steps.push_back(redraw);
    }
    return writeSession(copy);
}

const Live::Route *Live::routeOf(const std::string &path) {
    static const Route kRoutes[] = {
        {"/api/state", "GET", &Live::getState},
        {"/api/scene.obj", "GET", &Live::getObj},
        {"/api/session.json", "GET", &Live::getSession},
        {"/api/pointer", "POST", nullptr, &Live::pointer},
        {"/api/control", "POST", nullptr, &Live::control},
        {"/api/tool", "POST", nullptr, &Live::tool},
        {"/api/time", "POST", nullptr, &Live::time},
        {"/api/canvas", "POST", nullptr, &Live::canvas},
        {"/api/camera", "POST", nullptr, &Live::camera},
        {"/api/undo", "POST", nullptr, &Live::undo},
        {"/api/redo", "POST", nullptr, &Live::redo},
        {"/api/resize", "POST", nullptr, &Live::resize},
        {"/api/stats", "GET", &Live::getStats},
        {"/api/live", "GET", &Live::openLive},
    };
    for (const Route &route : kRoutes)
        if (path == route.path) return &route;
    return nullptr;
}

const Live::Action *Live::actionOf(const std::string &word) {
    // Only a pointer's move changes no more than its own viewport.
    static const Action kActions[] = {
        {"pointer", &Live::pointer,
         [](const json &body) { return body.value("action", "") == std::string("move"); }},
        {"control", &Live::control},
        {"tool", &Live::tool},
        {"time", &Live::time},
        {"canvas", &Live::canvas},
        {"camera", &Live::camera},
        {"resize", &Live::resize},
        {"undo", &Live::undo},
        {"redo", &Live::redo},
    };
    for (const Action &action : kActions)
        if (word == action.word) return &action;
    return nullptr;
}

http::Response Live::getState(const http::Request &) { return answer(state()); }

http::Response Live::getStats(const http::Request &) { return stats(); }

http::Response Live::getObj(const http::Request &) {
    return {200, "text/plain; charset=utf-8", stepper_.obj(), ""};
}

http::Response Live::getSession(const http::Request &) {
    return {200, kJsonType, sessionWithRedraws(), ""};
}

http::Response Live::openLive(const http::Request &request) {
    if (!request.upgrade) refuse("/api/live is a WebSocket: open it as one", 426);
    // A browser says which page opens a channel; only this server's own may.
    if (!request.origin.empty() && request.origin != "http://" + targetOf(request).host)
        refuse("origin: \"" + request.origin + "\" is not this server's page", 403);
    return {101, kJsonType, "", ""};
}

// The methods a path takes, as Allow names them: HEAD wherever GET is (the server leaves out
// the body).
const char *allowed(const char *method) {
    return strcmp(method, "GET") == 0 ? "GET, HEAD" : method;
}

http::Response Live::routed(const Route &route, const http::Request &request) {
    const bool get = request.method == "GET" || request.method == "HEAD";
    if (request.method == "OPTIONS") return {204, kJsonType, "", allowed(route.method)};
    if (get ? strcmp(route.method, "GET") != 0 : request.method != route.method)
        return {
            405, kJsonType,
            json({{"error", std::string(route.path) + " takes " + route.method + " only"}}).dump(),
            allowed(route.method)};
    if (route.get) return (this->*route.get)(request);
    if (!isJsonType(request.contentType)) refuse("Content-Type: must be application/json", 415);
    json body = json::parse(request.body, nullptr, false);
    if (body.is_discarded()) refuse("body: not JSON");
    return (this->*route.post)(body);
}

http::Response Live::handle(const http::Request &request) {
    try {
        const Target target = targetOf(request);
        if (!hosts_.empty() && !hosts_.count(target.host))
            refuse("host: \"" + target.host.substr(0, 200) + "\" is not this server's address",
                   403);
        const std::string &path = target.path;
        const bool get = request.method == "GET" || request.method == "HEAD";
        // "OPTIONS *" asks what the server as a whole takes.
        if (request.method == "OPTIONS" && request.target == "*")
            return {204, kJsonType, "", "GET, HEAD, POST"};
        if (path.empty())
            refuse("target: \"" + request.target.substr(0, 200) +
                   "\" is not a path (/...) or an http:// address");
        if (const Route *route = routeOf(path)) return routed(*route, request);
        const int viewport = viewportOfPath(path);
        const PageFile *file = viewport == -1 ? pageFile(path) : nullptr;
        if (viewport == -1 && !file)
            return answer({{"error", "no such page: " + path.substr(0, 200)}}, 404);
        if (request.method == "OPTIONS") return {204, kJsonType, "", allowed("GET")};
        if (!get)
            return {405, kJsonType, json({{"error", "this path takes GET only"}}).dump(),
                    allowed("GET")};
        if (file) return {200, std::string(file->type), std::string(file->bytes), ""};
        const int count = stepper_.session().host.viewports.count();
        if (viewport < 0 || viewport >= count)
            refuse("viewport: out of range; the viewports are 0 to " + std::to_string(count - 1));
        refresh(viewport);
        return {200, "image/png", encodePngFast(*pictures_[viewport]), ""};
    } catch (const BadRequest &bad) {
        return answer({{"error", bad.why}}, bad.status);
    } catch (const std::bad_alloc &) {
        return answer({{"error", kOutOfMemory}}, 507);
    }
}

void Live::changed(int viewport) {
    redraw(viewport);
    for (auto &[channel, watcher] : watchers_) watcher.state = true;
}

void Live::redraw(int viewport) {
    const int count = stepper_.session().host.viewports.count();
    stale_.resize(size_t(count), true);
    for (int v = 0; v < count; ++v)
        if (viewport < 0 || v == viewport) stale_[v] = true;
}

void Live::refresh(int viewport) {
    const int count = stepper_.session().host.viewports.count();
    stale_.resize(size_t(count), true);
    pictures_.resize(size_t(count));
    if (!stale_[viewport] && pictures_[viewport]) return;
    Rect box;
    guard::Scope guarded;
    guard::begin("drawing viewport %d (%s)", viewport, session_.viewports[viewport].name.c_str());
    pictures_[viewport] = &stepper_.picture(viewport, &box);
    strokes_ = stepper_.strokesShown();
    strokesKnown_ = true;
    stale_[viewport] = false;
    for (auto &[channel, watcher] : watchers_) {
        watcher.unsent.resize(size_t(count));
        watcher.unsent[viewport] = unite(watcher.unsent[viewport], box);
    }
}

void Live::sendPatch(http::Channel &channel, int viewport) {
    Watcher &watcher = watchers_[&channel];
    if (size_t(viewport) >= watcher.unsent.size() || size_t(viewport) >= pictures_.size()) return;
    // A picture is the stepper's only until the viewport's next one (a redraw step makes one
    // too): one the session has moved on from is drawn again before anything of it goes out.
    if (!pictures_[viewport] || stale_[viewport]) return;
    const Image &image = *pictures_[viewport];
    const Rect box = clip(watcher.unsent[viewport], image);
    watcher.unsent[viewport] = {};
    if (box.empty()) return;
    constexpr size_t kHeader = 8 * 4;
    const size_t row = size_t(box.width) * 4;
    std::string patch(kHeader + row * box.height, '\0');
    const uint32_t words[8] = {kPatchKind,
                               static_cast<uint32_t>(viewport),
                               static_cast<uint32_t>(image.width),
                               static_cast<uint32_t>(image.height),
                               static_cast<uint32_t>(box.x),
                               static_cast<uint32_t>(box.y),
                               static_cast<uint32_t>(box.width),
                               static_cast<uint32_t>(box.height)};
    for (size_t k = 0; k < 8; ++k) putWord(patch, 4 * k, words[k]);
    for (int y = 0; y < box.height; ++y)
        memcpy(&patch[kHeader + row * y], image.at(box.x, box.y + y), row);
    channel.sendBinary(std::move(patch));
}

void Live::sendState(http::Channel &channel) {
    watchers_[&channel].state = false;
    channel.sendText(json({{"type", "state"}, {"state", state()}})
                         .dump(-1, ' ', false, json::error_handler_t::replace));
}

void Live::wakeOthers(const http::Channel *except) {
    for (auto &[channel, watcher] : watchers_)
        if (channel != except) channel->wake();
}

json Live::take(const json &action, std::set<int> &drawn, bool &more) {
    if (!action.is_object() || !action.contains("do") || !action["do"].is_string())
        refuse("do: missing; each action names what it does (\"pointer\", ...)");
    const std::string word = action["do"].get<std::string>();
    const Action *row = actionOf(word);
    if (!row) refuse("do: \"" + word.substr(0, 40) + "\" is not an action");
    json body = action;
    body.erase("do");
    http::Response done = (this->*row->handler)(body);
    const int count = stepper_.session().host.viewports.count();
    const json &v = action.contains("viewport") ? action["viewport"] : json(nullptr);
    if (v.is_number_integer() && v.get<long long>() >= 0 && v.get<long long>() < count)
        drawn.insert(v.get<int>());
    else
        more = true;
    if (!row->local || !row->local(body)) more = true;
    return json::parse(done.body, nullptr, false);
}

void Live::message(http::Channel &channel, const std::string &text, bool binary) {
    const auto began = std::chrono::steady_clock::now();
    auto fail = [&](const std::string &why) {
        channel.sendText(json({{"type", "error"}, {"error", why}}).dump());
    };
    if (binary)
        return fail("message: must be text, a JSON object {\"seq\": n, \"actions\": [...]}");
    const json value = json::parse(text, nullptr, false);
    if (value.is_discarded()) return fail("message: not JSON");
    if (!value.is_object() || !value.contains("actions") || !value["actions"].is_array())
        return fail("message: must be a JSON object {\"seq\": n, \"actions\": [...]}");
    json seq = value.contains("seq") ? value["seq"] : json(nullptr);
    json results = json::array(), errors = json::array();
    std::set<int> drawn;  // the viewports to draw before the answer
    bool more = false;    // something besides the pointer changed: the state goes too
    const json &actions = value["actions"];
    for (size_t i = 0; i < actions.size(); ++i) {
        try {
            results.push_back(take(actions[i], drawn, more));
        } catch (const BadRequest &bad) {
            results.push_back(nullptr);
            errors.push_back({{"index", i}, {"status", bad.status}, {"error", bad.why}});
        } catch (const std::bad_alloc &) {
            results.push_back(nullptr);
            errors.push_back({{"index", i}, {"status", 507}, {"error", kOutOfMemory}});
        } catch (const std::exception &failure) {
            results.push_back(nullptr);
            errors.push_back({{"index", i}, {"status", 500}, {"error", failure.what()}});
        }
    }
    if (more)
        for (int v = 0; v < stepper_.session().host.viewports.count(); ++v) drawn.insert(v);
    for (int v : drawn) {
        refresh(v);
        sendPatch(channel, v);
    }
    channel.sendText(json({{"type", "ack"},
                           {"seq", seq},
                           {"steps", session_.steps.size()},
                           {"results", results},
                           {"errors", errors}})
                         .dump(-1, ' ', false, json::error_handler_t::replace));
    if (more) sendState(channel);
    if (!actions.empty()) timed(channel, began);
}

// The message's time in the server, for GET /api/stats; the other pages follow.
void Live::timed(http::Channel &channel, std::chrono::steady_clock::time_point began) {
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
    if (frameMilliseconds_.size() < kFramesKept)
        frameMilliseconds_.push_back(ms);
    else
        frameMilliseconds_[frames_ % kFramesKept] = ms;
    ++frames_;
    wakeOthers(&channel);
}

int Live::idle(http::Channel &channel) {
    const int count = stepper_.session().host.viewports.count();
    Watcher &watcher = watchers_[&channel];
    watcher.unsent.resize(size_t(count));
    stale_.resize(size_t(count), true);
    pictures_.resize(size_t(count));
    // While a drag goes on, the views it is not in follow a few times a second: each redraw of
    // a full canvas costs as much as the dragged view's, which must keep up with the hand.
    const auto now = std::chrono::steady_clock::now();
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
        othersDrawn_ + std::chrono::milliseconds(kOthersDuringDragMs) - now);
    const bool held = openStroke_ >= 0 && wait.count() > 0;
    // One viewport a turn, so that input the page sends meanwhile goes first. A view this page
    // has never been sent is not held back.
    for (int v = 0; v < count; ++v) {
        if (!stale_[v] && pictures_[v]) continue;
        if (held && pictures_[v]) continue;
        refresh(v);
        sendPatch(channel, v);
        if (openStroke_ >= 0) othersDrawn_ = now;
        return 0;
    }
    for (int v = 0; v < count; ++v) sendPatch(channel, v);
    if (watcher.state) sendState(channel);
    const bool staleLeft = std::find(stale_.begin(), stale_.end(), true) != stale_.end();
    return staleLeft ? static_cast<int>(std::max<long long>(1, wait.count())) : -1;
}

http::Response Live::stats() const {
    std::vector<double> times = frameMilliseconds_;
    std::sort(times.begin(), times.end());
    auto at = [&](double q) {
        return times.empty() ? 0.0 : times[std::min(times.size() - 1, size_t(q * times.size()))];
    };
    return answer({{"frames", frames_}, {"median_ms", at(0.5)}, {"p95_ms", at(0.95)}});
}

http::ChannelHandler Live::channelHandler() {
    http::ChannelHandler h;
    h.opened = [this](http::Channel &channel) {
        Watcher &watcher = watchers_[&channel];
        // A new page has seen nothing: every picture goes whole (the box is cut to the picture).
        watcher.unsent.assign(pictures_.size(), Rect{0, 0, kMaxViewportSide, kMaxViewportSide});
    };
    h.message = [this](http::Channel &channel, const std::string &text, bool binary) {
        message(channel, text, binary);
    };
    h.idle = [this](http::Channel &channel) { return idle(channel); };
    h.closed = [this](http::Channel &channel) { watchers_.erase(&channel); };
    return h;
}

}  // namespace host_tool
