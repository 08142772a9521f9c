/*
 * Serves one live session over HTTP and records it so that it can be replayed. Live::handle sorts
 * a request by path: GETs read the state, scene, session text, a viewport picture or a page file,
 * while POSTs become steps. A step is added to session_, written to the journal and only then run
 * on the Stepper, so the journal already holds it if the module never returns. A fault in a
 * request is thrown as BadRequest from any depth and becomes a JSON error in handle. Nothing here
 * takes a lock, so calls to handle must not overlap.
 */
#include "tools/dravel-host/serve.h"

#include <math.h>

#include <algorithm>
#include <charconv>

#include <nlohmann/json.hpp>

#include "tools/dravel-host/files.h"
#include "tools/dravel-host/page.h"

namespace host_tool {
namespace {

using nlohmann::json;

// A scene time the host can show: far beyond any animation, and small enough that the frame
// number the module works out from it fits its 32-bit integer at any frame rate.
constexpr double kMaxSeconds = 1e6;
constexpr char kJsonType[] = "application/json";

// Thrown by refuse() and caught in Live::handle, which sends status as the HTTP status and why as
// the "error" field.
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

// The fields of one request body: each taken once by name and checked, anything left unknown.
class Body {
public:
    // Keeps a reference, not a copy, so the JSON value must outlive the Body. The other members
    // count on the object check made here.
    explicit Body(const json &value) : value_(value) {
        if (!value_.is_object()) refuse("body: expected a JSON object {...}");
    }

    bool has(const char *key) const { return value_.contains(key); }

    const json &take(const char *key) {
        // The check is needed: operator[] on a const json object has no defined result for a
        // missing key. A key is marked as used even if its value is refused later.
        if (!value_.contains(key)) refuse(std::string(key) + ": missing");
        used_.insert(key);
        return value_[key];
    }

    // Returns an index from 0 to count - 1. With 4 viewports, 4 is refused with "the viewports are
    // 0 to 3"; a count of 0 refuses every number and says there is none. A value such as 2.0 is
    // refused too, as JSON holds it as a floating-point number.
    int index(const char *key, int count, const char *what) {
        const json &v = take(key);
        if (!v.is_number_integer())
            refuse(std::string(key) + ": must be a whole number (" + what + ")");
        const long long n = v.get<long long>();
        if (n < 0 || n >= count)
            refuse(std::string(key) + ": " + std::to_string(n) + " is out of range; " +
                   (count ? "the " + std::string(what) + "s are 0 to " + std::to_string(count - 1)
                          : "there is no " + std::string(what)));
        return static_cast<int>(n);
    }

    double number(const char *key, double limit) {
        const json &v = take(key);
        if (!v.is_number()) refuse(std::string(key) + ": must be a number");
        const double d = v.get<double>();
        if (!isfinite(d)) refuse(std::string(key) + ": must be a finite number");
        std::string bound = json(limit).dump();
        // The limit holds on both sides of zero, and a value equal to it passes.
        if (fabs(d) > limit) refuse(std::string(key) + ": must lie within " + bound);
        return d;
    }

    std::string choice(const char *key, std::initializer_list<const char *> words) {
        const json &v = take(key);
        std::string list;
        for (const char *w : words) list += (list.empty() ? "\"" : ", \"") + std::string(w) + "\"";
        if (v.is_string())
            for (const char *w : words)
                if (v.get<std::string>() == w) return w;
        // refuse() never returns, so the function needs no return statement here. A value that is
        // not a string ends up here as well.
        refuse(std::string(key) + ": must be one of " + list);
    }

    // Refuses fields that nobody took. It has to follow the last take() and come before the step
    // is run, so that a misspelt field stops the request before it changes the session.
    void done() const {
        for (const auto &[key, v] : value_.items())
            if (!used_.count(key)) refuse(key + ": unknown field");
    }

private:
    const json &value_;
    std::set<std::string> used_;
};

std::string controlType(const standin::HostControl &control) {
    if (control.typeName == lw::kBoolControlName) return "check box";
    if (control.typeName == "ButtonControl") return "button";
    return control.typeName;
}

// The target without its query, or "" when it is not a plain path.
std::string pathOf(const std::string &target) {
    const std::string path = target.substr(0, target.find('?'));
    return path.empty() || path[0] != '/' ? "" : path;
}

// "/api/viewport/12.png" -> 12; -1 when the name is not digits and ".png", -2 when too many.
int viewportOfPath(const std::string &path) {
    const std::string prefix = "/api/viewport/", suffix = ".png";
    // Demands at least one character between prefix and suffix, so "/api/viewport/.png" gives -1.
    if (path.size() <= prefix.size() + suffix.size() || path.rfind(prefix, 0) != 0 ||
        path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0)
        return -1;
    const std::string digits =
        path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return -1;
    int n = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // Digits too many for an int give -2, not -1: handle() then answers that the viewport is out
    // of range instead of looking for a page of that name.
    return error == std::errc() ? n : -2;
}

const PageFile *pageFile(const std::string &path) {
    const std::string name = path == "/" ? "index.html" : path.substr(1);
    // The table ends at an entry with an empty name.
    for (const PageFile *f = kPageFiles; !f->name.empty(); ++f)
        if (f->name == name) return f;
    return nullptr;
}

// The paths and the method each takes.
const std::pair<const char *, const char *> kRoutes[] = {
    {"/api/state", "GET"},    {"/api/scene.obj", "GET"}, {"/api/session.json", "GET"},
    {"/api/pointer", "POST"}, {"/api/control", "POST"},  {"/api/tool", "POST"},
    {"/api/time", "POST"},    {"/api/canvas", "POST"},   {"/api/camera", "POST"},
};

const std::string &existing(const std::string &modulePath) {
    if (!isFile(modulePath)) throw InputError("no module file " + modulePath);
    return modulePath;
}

}  // namespace

SessionFile quadLayout() {
    using standin::Camera;
    constexpr int kWidth = 640, kHeight = 400;
    // 1/16 world unit a pixel in the orthographic views, as in the host's own front view.
    constexpr double kViewHeight = kHeight / 16.0, kDistance = 10, kFar = 20;
    // A 640 by 400 view at 1/16 unit a pixel frames 40 by 25 units. With the eye 10 units out and
    // depths from 0 to 20, the origin lies halfway through the depth range.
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
    // The order fixes the viewport numbers used by steps and requests. The perspective view has to
    // stay first, as its depth range is worked out for being the view that Freeze Frame unprojects
    // through.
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

const char *moduleWidth() {
#ifdef _WIN32
    // The host loads the module into its own process, so the module must have the host's pointer
    // size, and that size tells the two apart.
    return sizeof(void *) == 8 ? "x86-64" : "i686";
#else
    return "native";
#endif
}

Live::Live(const std::string &modulePath, SessionFile start, std::string journalPath)
    : stepper_(existing(modulePath), start.viewports), session_(std::move(start)),
      journal_(std::move(journalPath)), head_(sessionHead(session_)) {
    // Comes before the steps are replayed, so that a journal path that cannot be written shows up
    // before the work is done.
    checkWritable(journal_);
    for (const Step &step : session_.steps) stepper_.apply(step);
    writeJournal();
}

Live::~Live() = default;

// Runs any step that is not a pointer call. It closes the open stroke first, so a move that comes
// later is recorded as a step of its own and replays in the right order.
void Live::act(const Step &step) {
    openStroke_ = -1;
    session_.steps.push_back(step);
    try {
        writeJournal();
        stepper_.apply(step);
    } catch (const InputError &failure) {
        // A step the module refused (its create gave null): it is not part of the session.
        session_.steps.pop_back();
        // The journal already names the refused step, so it is written again without it. The
        // caller gets status 409 and the session stays as long as it was.
        writeJournal();
        refuse(failure.what(), 409);
    }
    // The step may have changed what the overlay shows, so the count is taken again when state()
    // next needs it.
    strokesKnown_ = false;
}

http::Response Live::pointer(const json &value) {
    Body body(value);
    const int viewport =
        body.index("viewport", stepper_.session().host.viewports.count(), "viewport");
    const std::string action = body.choice("action", {"down", "move", "up"});
    const standin::WindowPoint at{body.number("x", kMaxWindowPixel),
                                  body.number("y", kMaxWindowPixel)};
    body.done();
    const Step::Pointer kind = action == "down"   ? Step::Pointer::down
                               : action == "move" ? Step::Pointer::move
                                                  : Step::Pointer::up;
    // A drag is recorded as one stroke step while nothing comes between its calls; what a stroke
    // step cannot say becomes a pointer step of its own. Either replays to the same calls.
    std::vector<Step> &steps = session_.steps;
    // The open stroke can grow only while it is still the last step and the call is for the same
    // viewport. The pointer leads into the steps vector, so it must not be used after a push_back.
    Step *open = openStroke_ >= 0 && size_t(openStroke_) + 1 == steps.size() &&
                         steps[openStroke_].viewport == viewport
                     ? &steps[openStroke_]
                     : nullptr;
    const bool extends = kind == Step::Pointer::move && open;
    // A stroke step replays its up at its last point, so only an up at that very point can close
    // it. After down (10, 10) and move (12, 11), an up at (12, 11) sets the step's up flag, while
    // an up at (13, 11) becomes a pointer step.
    const bool ends = kind == Step::Pointer::up && open && open->points.back().x == at.x &&
                      open->points.back().y == at.y;
    int32_t result = 0;
    if (extends || ends) {
        if (extends) open->points.push_back(at);
        if (ends) open->up = true;
        // Written before the module is called, as in act().
        writeJournal();
        result = stepper_.pointer(viewport, kind, at);
        if (ends) openStroke_ = -1;
        strokesKnown_ = false;
    } else {
        Step step{};
        step.viewport = viewport;
        step.points = {at};
        if (kind == Step::Pointer::down) {
            step.kind = Step::Kind::stroke;
            // The stroke starts without an up, so a journal read in the middle of a drag replays
            // the press and the moves so far and leaves the button down.
            step.up = false;
        } else {
            step.kind = Step::Kind::pointer;
            step.action = kind;
        }
        openStroke_ = -1;
        steps.push_back(step);
        writeJournal();
        result = stepper_.pointer(viewport, kind, at);
        // Set whatever the module returned: a press it did not take as a stroke is still recorded
        // with the moves that follow, since the replay has to make the same calls.
        if (kind == Step::Pointer::down) openStroke_ = static_cast<int>(steps.size()) - 1;
        strokesKnown_ = false;
    }
    return answer({{"result", result}, {"steps", session_.steps.size()}});
}

http::Response Live::control(const json &value) {
    Body body(value);
    const standin::Panel *panel = stepper_.panel();
    // Without a panel the count is 0, so index() refuses every number and the panel pointer is not
    // followed below.
    const int count = panel ? static_cast<int>(panel->controls.size()) : 0;
    const int index = body.index("index", count, "control");
    const standin::HostControl &control = *panel->controls[index];
    Step step{};
    step.kind = Step::Kind::control;
    step.label = control.label;
    // A label is enough when looking it up leads back to this control. If controls 1 and 3 share a
    // label and the lookup gives 1, a request for 3 records its index as well; without it the
    // replay would work control 1.
    if (panel->control(control.label) != &control) step.index = index;
    const bool box = control.typeName == lw::kBoolControlName;
    // A button takes no value, a check box needs one, and a control of another type may come with
    // or without: with a value the step changes it, without one it is pressed.
    if (body.has("value")) {
        if (control.typeName == "ButtonControl")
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

// handle() passes on only the POST paths of kRoutes. A path added there needs a branch here too,
// or a step with nothing filled in would be run.
http::Response Live::post(const std::string &path, const json &value) {
    if (path == "/api/pointer") return pointer(value);
    if (path == "/api/control") return control(value);
    Body body(value);
    Step step{};
    if (path == "/api/tool") {
        body.choice("action", {"reset"});
        step.kind = Step::Kind::reset;
    } else if (path == "/api/time") {
        step.kind = Step::Kind::time;
        step.seconds = body.number("seconds", kMaxSeconds);
    } else if (path == "/api/canvas") {
        step.kind = body.choice("action", {"copy", "save-load"}) == std::string("copy")
                        ? Step::Kind::copy
                        : Step::Kind::saveLoad;
    } else if (path == "/api/camera") {
        step.kind = Step::Kind::camera;
        step.viewport =
            body.index("viewport", stepper_.session().host.viewports.count(), "viewport");
        const json &camera = body.take("camera");
        try {
            step.camera = readCamera(camera, "camera", "request");
        } catch (const InputError &bad) {
            const std::string why = bad.what();
            // Drops the message up to and including its first ": ", so that the caller does not
            // see the source name passed to readCamera.
            refuse(why.substr(why.find(": ") + 2));
        }
    }
    body.done();
    // The number the step is about to get in the session; the Stepper puts it in front of its
    // notes and errors.
    step.where = "steps[" + std::to_string(session_.steps.size()) + "]";
    act(step);
    return answer({{"steps", session_.steps.size()}});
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
                             {"camera", json::parse(cameraJson(v.camera).dump())}});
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
    // Counting makes the module draw once, so the figure is kept until a step or pointer call
    // makes it stale.
    if (!strokesKnown_) {
        strokes_ = stepper_.countStrokes();
        strokesKnown_ = true;
    }
    return {{"module", stepper_.modulePath()},
            {"width", moduleWidth()},
            {"viewports", viewports},
            {"panel", panel},
            {"objects", objects},
            {"time", s.host.interfaceInfo.currentTime},
            {"steps", session_.steps.size()},
            {"strokes", strokes_}};
}

// Keeps closed_ equal to the text of the first closedSteps_ steps, joined by separators. The last
// step stays out because a drag may still add points to it or set its up flag.
void Live::settle() {
    const std::vector<Step> &steps = session_.steps;
    // Every step but the last is final: its text is made once and kept in closed_.
    if (closedSteps_ + 1 > steps.size() && closedSteps_ > 0) {  // a refused step was taken back
        closed_ = texts(0, steps.empty() ? 0 : steps.size() - 1);
        closedSteps_ = steps.empty() ? 0 : steps.size() - 1;
    }
    while (closedSteps_ + 1 < steps.size()) {
        if (closedSteps_ > 0) closed_ += kStepSeparator;
        closed_ += stepText(steps[closedSteps_++], session_.viewports);
    }
}

std::string Live::texts(size_t from, size_t to) const {
    std::string out;
    for (size_t i = from; i < to; ++i)
        out += (i > from ? kStepSeparator : "") + stepText(session_.steps[i], session_.viewports);
    return out;
}

// The whole session as text. The redraw steps are added to the text only: session_ and the journal
// stay without them.
std::string Live::text(bool redraws) {
    settle();
    std::string last =
        session_.steps.empty() ? "" : stepText(session_.steps.back(), session_.viewports);
    // So that `run` writes a picture of each viewport as it is now.
    for (size_t i = 0; redraws && i < session_.viewports.size(); ++i) {
        Step redraw{};
        redraw.kind = Step::Kind::redraw;
        redraw.viewport = static_cast<int>(i);
        redraw.picture = session_.viewports[i].name;
        last += (last.empty() ? "" : kStepSeparator) + stepText(redraw, session_.viewports);
    }
    // With no steps to write, the last five characters of head_ are cut off and another tail is
    // used. The number depends on how sessionHead() ends its text, so the two must change
    // together.
    if (last.empty()) return head_.substr(0, head_.size() - 5) + sessionTail(false);
    return head_ + closed_ + (closed_.empty() ? "" : kStepSeparator) + last + sessionTail(true);
}

void Live::writeJournal() {
    settle();
    // The code below needs a last step, so a session without steps goes through text() instead.
    if (session_.steps.empty()) return writeFileAtomically(journal_, text(false));
    // In pieces: the steps before the last are not copied again for every pointer move.
    const std::string last = stepText(session_.steps.back(), session_.viewports);
    const std::string tail = sessionTail(true);
    writeFileAtomically(journal_,
                        {head_, closed_, closed_.empty() ? "" : kStepSeparator, last, tail});
}

http::Response Live::handle(const http::Request &request) {
    try {
        // An empty hosts_ turns this check off; otherwise the request's host must match one of its
        // entries exactly.
        if (!hosts_.empty() && !hosts_.count(request.host))
            refuse("host: \"" + request.host + "\" is not this server's address", 403);
        const std::string path = pathOf(request.target);
        const bool get = request.method == "GET";
        for (const auto &[route, method] : kRoutes) {
            if (path != route) continue;
            if (request.method != method)
                return {405, kJsonType,
                        json({{"error", path + " takes " + method + " only"}}).dump(), method};
            if (get && path == "/api/state") return answer(state());
            if (get && path == "/api/scene.obj")
                return {200, "text/plain; charset=utf-8", stepper_.obj(), ""};
            // The only GET route left here is /api/session.json. Another one needs its own line
            // above this, or it would be answered with the session text.
            if (get) return {200, kJsonType, text(true), ""};
            // Tests the beginning only, so "application/json; charset=utf-8" passes.
            if (request.contentType.rfind(kJsonType, 0) != 0)
                refuse("Content-Type: must be application/json", 415);
            // With exceptions turned off, text that does not parse gives a discarded value, which
            // the next line checks for.
            json body = json::parse(request.body, nullptr, false);
            if (body.is_discarded()) refuse("body: not JSON");
            return post(path, body);
        }
        const int viewport = viewportOfPath(path);
        // Only -1 means that the path does not name a viewport. A -2 skips the page table and the
        // 404 and is refused by the range check below.
        const PageFile *file = viewport == -1 ? pageFile(path) : nullptr;
        if (viewport == -1 && !file)
            return answer({{"error", "no such page: " + path.substr(0, 200)}}, 404);
        if (!get)
            return {405, kJsonType, json({{"error", "this path takes GET only"}}).dump(), "GET"};
        if (file) return {200, std::string(file->type), std::string(file->bytes), ""};
        const int count = stepper_.session().host.viewports.count();
        if (viewport < 0 || viewport >= count)
            refuse("viewport: out of range; the viewports are 0 to " + std::to_string(count - 1));
        const Image &picture = stepper_.picture(viewport);
        // The picture has just made the module draw, so its stroke count is kept and the next
        // state() need not ask for another draw.
        strokes_ = stepper_.strokesShown();
        strokesKnown_ = true;
        // picture() returns by value; binding the result to a const reference keeps the image
        // alive until it has been encoded.
        return {200, "image/png", encodePngFast(picture), ""};
    } catch (const BadRequest &bad) {
        // Only BadRequest becomes an answer here; an InputError that nothing converted, such as
        // one from writing the journal during a pointer call, goes on to the caller.
        return answer({{"error", bad.why}}, bad.status);
    }
}

}  // namespace host_tool
