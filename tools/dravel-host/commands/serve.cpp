/*
 * Turns HTTP requests and WebSocket messages into calls on one live session, and what the session
 * holds into JSON, PNG pictures and binary patches. A request passes the host check, then goes to
 * the route table, a viewport's picture or an embedded page file; a message carries a list of
 * actions, which run through the same handlers as the POST routes. A handler reads and checks its
 * whole body before it touches the session, and a refusal travels as a thrown BadRequest to
 * handle() or message(), which make the answer of it. Each open channel has a hand number in
 * hands_, given when it opens and dropped when it closes, and the sending code counts on finding
 * it there. After a change the page that made it gets its pixels, ack and state at once, and the
 * other pages are woken.
 */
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
#include "tools/dravel-host/session/journal.h"
#include "tools/json/fields.h"

namespace host_tool {
namespace {

using nlohmann::json;

constexpr char kJsonType[] = "application/json";
constexpr char kOutOfMemory[] =
    "memory: the server has no memory left for this request; nothing of it was done";

// What refuse() throws. It does not derive from std::exception, so a catch of std::exception lets
// it pass: code that calls a handler must name this type to turn it into an answer.
struct BadRequest {
    int status;
    std::string why;
};

// Being noreturn, it may end a function that returns a value, as in choice(), and code after a
// failed check can rely on the check having held.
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
    // Reads a whole number from 0 to count - 1. With a count of 4, 3 passes, while 4 and -1 are
    // refused with the range "0 to 3". A count of 0 refuses every number, which control() relies
    // on when there is no panel.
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

    // Accepts -limit to limit, both ends included. It hides the base class's number(), hence the
    // qualified call. The finite test has to come first, since a NaN compares false with
    // everything and would slip past the test against the limit.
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
        // The list of words is put together before the match is tried, because the refusal quotes
        // it, as in: must be one of "a", "b". A value that is no string skips the search and gets
        // the same refusal. The row is returned by reference, so the rows have to outlive its use;
        // both callers copy the value out at once.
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
Step::Kind actionKind(const json &value, std::initializer_list<Step::Kind> kinds) {
    // A body with fields besides "action" is put to done() here, before the caller passes the kind
    // to the session.
    Body body(value);
    const Step::Kind kind = body.kind("action", kinds);
    body.done();
    return kind;
}

// The word state() gives the page for a control. Types other than the two tested here go out under
// their own type name.
std::string controlType(const standin::HostControl &control) {
    if (control.typeName == lw::kBoolControlName) return "check box";
    if (control.typeName == lw::kButtonControlName) return "button";
    return control.typeName;
}

bool sameLetters(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal is given no end for b and reads as many
    // characters of it as a has. The casts keep a byte above 127 from reaching tolower as a
    // negative number, which is undefined.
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
    // The parameters are cut off before the blanks are trimmed, so that the space in
    // "application/json ; charset=utf-8" goes too. A missing type is empty here and does not
    // match.
    media = media.substr(0, media.find(';'));
    while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.remove_suffix(1);
    while (!media.empty() && (media.front() == ' ' || media.front() == '\t'))
        media.remove_prefix(1);
    return sameLetters(media, kJsonType);
}

// "/api/viewport/12.png" -> 12; -1 when the name is not digits and ".png", -2 when too many.
int viewportOfPath(const std::string &path) {
    const std::string prefix = "/api/viewport/", suffix = ".png";
    // The "<=" demands at least one character between prefix and suffix. Without it
    // "/api/viewport/.png" would reach the digit test with an empty string, for which all_of is
    // true.
    if (path.size() <= prefix.size() + suffix.size() || path.rfind(prefix, 0) != 0 ||
        path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0)
        return -1;
    const std::string digits =
        path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return -1;
    int n = 0;
    // The text holds nothing but digits by now, so the one way to fail is a number too large for
    // an int: "99999999999" gives -2. handle() tells the two results apart, trying a page file for
    // -1 and answering that the viewport is out of range for -2.
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    return error == std::errc() ? n : -2;
}

// path comes from targetOf(), so it is either empty or starts with "/", and substr(1) drops just
// that slash. The loop ends at the table's empty name, so a row after that one would not be found.
const PageFile *pageFile(const std::string &path) {
    if (path.empty()) return nullptr;  // a target that is no path
    const std::string name = path == "/" ? "index.html" : path.substr(1);
    for (const PageFile *f = kPageFiles; !f->name.empty(); ++f)
        if (f->name == name) return f;
    return nullptr;
}
// The frame the host's time field shows: the time in frames, rounded down.
long long hostFrame(double seconds, double framesPerSecond) {
    // The small addition makes up for products that fall just short of a whole number: 0.29 s at
    // 100 frames a second comes to 28.999999999999996 in doubles, which would show as frame 28
    // instead of 29.
    return static_cast<long long>(floor(seconds * framesPerSecond + 1e-9));
}

// How many of the last messages GET /api/stats speaks for.
constexpr size_t kFramesKept = 1000;
// Bytes a page may have still to read before it is sent no more pictures: a few views whole.
constexpr size_t kBacklogBytes = 16u << 20;
// Pages served at once: each is sent every picture whole when it opens.
constexpr size_t kMaxPages = 8;

// There is no default case, so that a compiler can warn when an outcome is added without a status;
// a value outside the enumeration ends at 500. 507 is also what handle() and message() answer when
// memory runs out.
int statusOf(live::Outcome outcome) {
    switch (outcome) {
    case live::Outcome::done: return 200;
    case live::Outcome::refused:
    case live::Outcome::busy: return 409;
    case live::Outcome::full: return 507;
    case live::Outcome::journal: return 503;
    }
    return 500;
}

json vec3(const standin::Vec3 &v) { return json::array({v[0], v[1], v[2]}); }

}  // namespace

// The perspective view has to stay first in the list, since strokes are unprojected through the
// first view. Its numbers depend on each other: the eye is sqrt(36 + 36 + 49) = 11 from the
// target, and 0.5 + 0.5 * (21.5 - 0.5) = 11 as well. Moving the eye means choosing new near and
// far values.
SessionFile quadLayout() {
    using standin::Camera;
    constexpr int kWidth = 640, kHeight = 400;
    // 1/16 world unit a pixel in the orthographic views, as in the host's own front view.
    constexpr double kViewHeight = kHeight / 16.0, kDistance = 10, kFar = 20;
    // An orthographic view that looks at the origin. At 1/16 unit a pixel it shows 640 / 16 = 40
    // by 400 / 16 = 25 units. The eye stands 10 units off and the far plane is at 20, so the
    // origin lies midway in depth.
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

// On Windows the host's own pointer size decides the word: 8 bytes is "x86-64", otherwise "i686".
// state() sends it as "width".
const char *moduleWidth() {
#ifdef _WIN32
    return sizeof(void *) == 8 ? "x86-64" : "i686";
#else
    return "native";
#endif
}

// feed_ is made from session_, so the class must declare session_ before it: members are
// initialised in the order of their declaration, whatever the order written here.
Live::Live(const std::string &modulePath, SessionFile start, std::string journalPath,
           size_t checkpointWork)
    : session_(modulePath, std::move(start), std::move(journalPath), checkpointWork),
      feed_(session_) {}

Live::~Live() = default;

// The timings and their count are cleared together because timed() uses frames_ to pick the slot
// to overwrite; they come after the session's restart, so they survive if that throws. Open
// channels keep their hands.
void Live::restart(SessionFile start, std::string journalPath) {
    session_.restart(std::move(start), std::move(journalPath));
    frameMilliseconds_.clear();
    frames_ = 0;
}

// The common end of the handlers. An outcome other than done becomes a BadRequest with the status
// that fits it. The counts are read after the session has acted, so they include the change just
// made.
json Live::answered(const live::Result &result) {
    if (result.outcome != live::Outcome::done) refuse(result.why, statusOf(result.outcome));
    json done = {{"steps", session_.session().steps.size()},
                 {"edits", session_.edits()},
                 {"redoable", session_.redoable()}};
    if (result.held) done["held"] = true;
    return done;
}

json Live::pointer(live::Hand hand, const json &value) {
    Body body(value);
    const int viewport = body.index("viewport", session_.viewportCount(), "viewport");
    const Step::Pointer kind =
        body.choice("action", kPointerWords, [](const PointerWord &w) { return w.word; }).value;
    const standin::WindowPoint at{body.number("x", kMaxWindowPixel),
                                  body.number("y", kMaxWindowPixel)};
    // done() comes before the session call here and in the handlers below, so whatever it objects
    // to in the body is refused while the session is still unchanged.
    body.done();
    const live::Result result = session_.pointer(hand, viewport, kind, at);
    json done = answered(result);
    done["result"] = result.slot;
    return done;
}

json Live::control(live::Hand hand, const json &value) {
    Body body(value);
    const standin::Panel *panel = session_.panel();
    const int count = panel ? static_cast<int>(panel->controls.size()) : 0;
    // Without a panel the count is 0 and index() refuses whatever was sent, so panel is not null
    // on the next line.
    const int index = body.index("index", count, "control");
    const standin::HostControl &control = *panel->controls[index];
    // Stays empty when the body has no value. A button must come without one, a check box must
    // come with one, and a control of another type may do either; a value that is given has to be
    // 0 or 1.
    std::optional<int32_t> state;
    if (body.has("value")) {
        if (control.typeName == lw::kButtonControlName)
            refuse("value: \"" + control.label + "\" is a button; a press takes no value");
        const json &v = body.take("value");
        if (!v.is_number_integer() || (v.get<long long>() != 0 && v.get<long long>() != 1))
            refuse("value: must be 0 or 1");
        state = v.get<int32_t>();
    } else if (control.typeName == lw::kBoolControlName) {
        refuse("value: missing; \"" + control.label + "\" is a check box, ticked with 0 or 1");
    }
    body.done();
    return answered(session_.control(hand, index, state));
}

json Live::tool(live::Hand hand, const json &value) {
    // Only a reset is let through here, though the session call is the one canvas() uses: a copy
    // sent as a tool action is refused, and so is a reset sent as a canvas action.
    return answered(session_.canvas(hand, actionKind(value, {Step::Kind::reset})));
}

json Live::canvas(live::Hand hand, const json &value) {
    return answered(
        session_.canvas(hand, actionKind(value, {Step::Kind::copy, Step::Kind::saveLoad})));
}

json Live::time(live::Hand hand, const json &value) {
    Body body(value);
    const json &given = body.take("seconds");
    // Something that is not a number becomes -1 and so falls to the range test below, which has
    // one message for both faults. That test is written as a negation so that a NaN fails it too.
    const double seconds = given.is_number() ? given.get<double>() : -1;
    if (!(seconds >= 0 && seconds <= live::kMaxSeconds))
        refuse("seconds: a time from 0 to 1,000,000 seconds");
    body.done();
    return answered(session_.time(hand, seconds));
}

json Live::resize(live::Hand hand, const json &value) {
    Body body(value);
    const int viewport = body.index("viewport", session_.viewportCount(), "viewport");
    // index() excludes its count, so the limit plus one lets the largest side itself through. It
    // also lets 0 through, which the test after the two reads refuses.
    const int width = body.index("width", kMaxViewportSide + 1, "width");
    const int height = body.index("height", kMaxViewportSide + 1, "height");
    if (width < 1 || height < 1) refuse("width, height: must be 1 or more");
    // The product is taken as a long long, so that two large sides cannot overflow an int and pass
    // as a small picture.
    if (static_cast<long long>(width) * height > kMaxViewportPixels)
        refuse("width, height: a viewport of " + std::to_string(width) + " x " +
               std::to_string(height) + " pixels is larger than the host draws");
    body.done();
    return answered(session_.resize(hand, viewport, width, height));
}

json Live::camera(live::Hand hand, const json &value) {
    Body body(value);
    const int viewport = body.index("viewport", session_.viewportCount(), "viewport");
    const json &given = body.take("camera");
    standin::Camera camera;
    try {
        // readCamera() reports a bad camera as an InputError, which handle() does not catch and
        // which message() would not answer as a 400, so it is turned into a BadRequest here.
        camera = readCamera(given, "camera", "request");
    } catch (const InputError &bad) {
        const std::string why = bad.what();
        refuse(why.substr(why.find(": ") + 2));
    }
    // A body without "drag" counts as no drag.
    bool dragging = false;
    if (body.has("drag")) {
        const json &drag = body.take("drag");
        if (!drag.is_boolean()) refuse("drag: must be true or false");
        dragging = drag.get<bool>();
    }
    body.done();
    return answered(session_.camera(hand, viewport, camera, dragging));
}

json Live::undo(live::Hand hand, const json &value) {
    // The body must still be a JSON object, though no field is taken from it: an empty one, {},
    // will do.
    Body(value).done();
    return answered(session_.undo(hand));
}

json Live::redo(live::Hand hand, const json &value) {
    Body(value).done();
    return answered(session_.redo(hand));
}

// The whole state a page needs to show itself. Sizes and current cameras come from the running
// host, names and starting cameras from the session file, matched by index, so both must list the
// viewports in the same order.
json Live::state() {
    standin::Session &s = session_.host();
    const SessionFile &file = session_.session();
    json viewports = json::array();
    for (int i = 0; i < s.host.viewports.count(); ++i) {
        const standin::Viewport &v = s.host.viewports.at(i);
        viewports.push_back({{"index", i},
                             {"name", file.viewports.at(i).name},
                             {"width", v.width},
                             {"height", v.height},
                             {"camera", json(cameraJson(v.camera))},
                             // The camera the view started with, for its Home.
                             {"home", json(cameraJson(file.viewports.at(i).viewport.camera))}});
    }
    // Stays null when there is no panel, as bounds does below when the session has none to give.
    // The index sent with each control is the one control() takes back.
    json panel = nullptr;
    if (const standin::Panel *built = session_.panel()) {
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
    json bounds = nullptr;
    standin::Vec3 least, most;
    if (session_.bounds(&least, &most)) bounds = {{"min", vec3(least)}, {"max", vec3(most)}};
    return {
        {"module", session_.modulePath()},
        {"width", moduleWidth()},
        {"viewports", viewports},
        {"panel", panel},
        {"objects", objects},
        {"bounds", bounds},
        {"time", s.host.interfaceInfo.currentTime},
        {"frame", hostFrame(s.host.interfaceInfo.currentTime, s.host.sceneInfo.framesPerSecond)},
        {"fps", s.host.sceneInfo.framesPerSecond},
        {"steps", file.steps.size()},
        {"edits", session_.edits()},
        {"redoable", session_.redoable()},
        {"strokes", session_.strokes()},
        {"maxStrokes", dravel::kMaxStrokes}};
}

// A GET row fills the third column and a POST row the fourth, and routed() chooses by whether the
// third is set. The match is exact, the query having been cut off by targetOf(). A null result
// sends handle() on to the pictures and page files.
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

// The words a message may use, each with the handler its POST route has, so that both ways in do
// the same. The optional third column says when an action touches its own viewport alone; a row
// without it is taken to change everything.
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
    return {200, "text/plain; charset=utf-8", session_.obj(), ""};
}

http::Response Live::getSession(const http::Request &) {
    return {200, kJsonType, session_.sessionWithRedraws(), ""};
}

http::Response Live::openLive(const http::Request &request) {
    if (!request.upgrade) refuse("/api/live is a WebSocket: open it as one", 426);
    // A browser says which page opens a channel; only this server's own may.
    if (!request.origin.empty() && request.origin != "http://" + targetOf(request).host)
        refuse("origin: \"" + request.origin + "\" is not this server's page", 403);
    // hands_ has one entry for each open channel, added by opened and removed by closed, so its
    // size is the number of pages now served.
    if (hands_.size() >= kMaxPages)
        refuse("the server has " + std::to_string(kMaxPages) +
                   " pages open, as many as it serves at once: close one and open this again",
               503);
    // The hand is not given out here but in the channel handler's opened.
    return {101, kJsonType, "", ""};
}

// The methods a path takes, as Allow names them: HEAD wherever GET is (the server leaves out
// the body).
const char *allowed(const char *method) {
    return strcmp(method, "GET") == 0 ? "GET, HEAD" : method;
}

// OPTIONS is answered before the method test, which would turn it away, and HEAD is treated as
// GET.
http::Response Live::routed(const Route &route, const http::Request &request) {
    const bool get = request.method == "GET" || request.method == "HEAD";
    if (request.method == "OPTIONS") return {204, kJsonType, "", allowed(route.method)};
    if (get ? strcmp(route.method, "GET") != 0 : request.method != route.method)
        return {
            // Built here rather than through refuse(), because a BadRequest has no place for the
            // methods that Allow must name.
            405, kJsonType,
            json({{"error", std::string(route.path) + " takes " + route.method + " only"}}).dump(),
            allowed(route.method)};
    if (route.get) return (this->*route.get)(request);
    // Past this point the request's method is the row's and the row has no get handler, so it is a
    // POST. The type is tested before the body is parsed.
    if (!isJsonType(request.contentType)) refuse("Content-Type: must be application/json", 415);
    json body = json::parse(request.body, nullptr, false);
    if (body.is_discarded()) refuse("body: not JSON");
    // Requests made this way all act as the one hand kApiHand, whichever client sends them, while
    // each channel has a hand of its own.
    return answer((this->*route.post)(live::kApiHand, body));
}

// The host is checked before anything else, even for OPTIONS, so a request under a foreign name
// learns only that it is refused.
http::Response Live::handle(const http::Request &request) {
    try {
        const Target target = targetOf(request);
        // An empty hosts_ turns the check off. The name is looked up whole, with its port if it
        // was sent with one. What a refusal quotes back is cut to 200 characters here and below.
        if (!hosts_.empty() && !hosts_.count(target.host))
            refuse("host: \"" + target.host.substr(0, 200) + "\" is not this server's address",
                   403);
        const std::string &path = target.path;
        const bool get = request.method == "GET" || request.method == "HEAD";
        // "OPTIONS *" asks what the server as a whole takes.
        if (request.method == "OPTIONS" && request.target == "*")
            return {204, kJsonType, "", "GET, HEAD, POST"};
        // "OPTIONS *" has to be answered before this test, since targetOf() finds no path in "*"
        // either.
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
        const int count = session_.viewportCount();
        // Catches -2, the number too large to read, along with numbers past the last viewport.
        if (viewport < 0 || viewport >= count)
            refuse("viewport: out of range; the viewports are 0 to " + std::to_string(count - 1));
        return {200, "image/png", encodePngFast(feed_.refresh(viewport)), ""};
    } catch (const BadRequest &bad) {
        return answer({{"error", bad.why}}, bad.status);
    } catch (const std::bad_alloc &) {
        return answer({{"error", kOutOfMemory}}, 507);
    }
}

void Live::sendPatch(http::Channel &channel, int viewport) {
    // A page that has fallen behind is owed the pixels until it catches up, then gets them in
    // one patch (the view whole, as likely as not).
    if (channel.queuedBytes() > kBacklogBytes) return;
    // The backlog test comes before the feed is asked, so a patch is not taken from it and then
    // dropped. An empty patch means there is nothing to send to this page.
    if (std::string patch = feed_.patch(hands_.at(&channel), viewport); !patch.empty())
        channel.sendBinary(std::move(patch));
}

void Live::sendState(http::Channel &channel) {
    feed_.stateSent(hands_.at(&channel));
    channel.sendText(json({{"type", "state"}, {"state", state()}})
                         .dump(-1, ' ', false, json::error_handler_t::replace));
}

void Live::wakeOthers(const http::Channel *except) {
    for (auto &[channel, hand] : hands_)
        if (channel != except) channel->wake();
}

// Runs one action of a message and notes what must be redrawn. Both notes are made after the
// handler returns, so a refused action adds nothing to them. A move in viewport 2 adds 2 to drawn
// and leaves more alone; an undo, which names no viewport, sets more.
json Live::take(live::Hand hand, const json &action, std::set<int> &drawn, bool &more) {
    if (!action.is_object() || !action.contains("do") || !action["do"].is_string())
        refuse("do: missing; each action names what it does (\"pointer\", ...)");
    const std::string word = action["do"].get<std::string>();
    const Action *row = actionOf(word);
    if (!row) refuse("do: \"" + word.substr(0, 40) + "\" is not an action");
    json body = action;
    // Without "do" the body is what a POST would carry: {"do": "undo"} becomes {}, which undo()
    // accepts.
    body.erase("do");
    json done = (this->*row->handler)(hand, body);
    const int count = session_.viewportCount();
    // Both arms of the choice give a temporary, a copy when the field is there, and the reference
    // keeps it alive to the end of the function.
    const json &v = action.contains("viewport") ? action["viewport"] : json(nullptr);
    if (v.is_number_integer() && v.get<long long>() >= 0 && v.get<long long>() < count)
        drawn.insert(v.get<int>());
    else
        more = true;
    // The row's test may read "action" as a string because the handler has already accepted the
    // body; put before the handler, it could throw on a malformed one.
    if (!row->local || !row->local(body)) more = true;
    return done;
}

// A message that is not the expected object gets a single error and no ack. Otherwise the pixels
// go first, then the ack with the sender's seq, then the state if more than a move took place.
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
    const live::Hand hand = hands_.at(&channel);
    json seq = value.contains("seq") ? value["seq"] : json(nullptr);
    json results = json::array(), errors = json::array();
    std::set<int> drawn;  // the viewports to draw before the answer
    bool more = false;    // something besides the pointer changed: the state goes too
    const json &actions = value["actions"];
    // A failed action does not stop those after it. It leaves a null in results, so results[i]
    // still belongs to actions[i]: if the second of three fails, results is [answer, null, answer]
    // and errors has one entry with index 1.
    for (size_t i = 0; i < actions.size(); ++i) {
        try {
            results.push_back(take(hand, actions[i], drawn, more));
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
    // drawn is a set, so a viewport is drawn once for the message however many of its actions
    // touched it.
    if (more)
        for (int v = 0; v < session_.viewportCount(); ++v) drawn.insert(v);
    for (int v : drawn) {
        feed_.refresh(v);
        sendPatch(channel, v);
    }
    channel.sendText(json({{"type", "ack"},
                           {"seq", seq},
                           {"steps", session_.session().steps.size()},
                           {"results", results},
                           {"errors", errors}})
                         .dump(-1, ' ', false, json::error_handler_t::replace));
    if (more) sendState(channel);
    // A message with an empty list is acknowledged but neither counted nor a reason to wake the
    // other pages.
    if (!actions.empty()) timed(channel, began);
}

// The message's time in the server, for GET /api/stats; the other pages follow.
void Live::timed(http::Channel &channel, std::chrono::steady_clock::time_point began) {
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
    // frameMilliseconds_ grows to 1000 entries and is then written round and round. The 1001st
    // message finds frames_ at 1000, and 1000 % 1000 = 0 is the slot of the oldest time.
    if (frameMilliseconds_.size() < kFramesKept)
        frameMilliseconds_.push_back(ms);
    else
        frameMilliseconds_[frames_ % kFramesKept] = ms;
    ++frames_;
    wakeOthers(&channel);
}

int Live::idle(http::Channel &channel) {
    if (channel.queuedBytes() > kBacklogBytes) return -1;  // the channel calls again once drained
    // The feed decides what this page is owed and when it wants to be asked again; that delay is
    // handed back to the channel as it is.
    live::PictureFeed::Turn turn = feed_.idle(hands_.at(&channel));
    for (std::string &patch : turn.patches) channel.sendBinary(std::move(patch));
    if (turn.state) sendState(channel);
    return turn.againMs;
}

http::Response Live::stats() const {
    // Sorted as a copy, since timed() needs the original order to know which entry is the oldest.
    std::vector<double> times = frameMilliseconds_;
    std::sort(times.begin(), times.end());
    auto at = [&](double q) {
        // With 1000 times the median is entry 500 and the 95th percentile entry 950. Before the
        // first message both are 0. "frames" counts all messages timed since the start or the last
        // restart, not just those kept.
        return times.empty() ? 0.0 : times[std::min(times.size() - 1, size_t(q * times.size()))];
    };
    return answer({{"frames", frames_}, {"median_ms", at(0.5)}, {"p95_ms", at(0.95)}});
}

// The callbacks hold this, so the Live object must outlive the channels they serve.
http::ChannelHandler Live::channelHandler() {
    http::ChannelHandler h;
    h.opened = [this](http::Channel &channel) {
        // Numbers count upwards and are not handed out again when a page closes. The entry in
        // hands_ must be there before a message or an idle call, as both look the channel up with
        // at(), which throws when it is missing.
        const live::Hand hand = ++lastHand_;
        hands_[&channel] = hand;
        feed_.watch(hand);
    };
    h.message = [this](http::Channel &channel, const std::string &text, bool binary) {
        message(channel, text, binary);
    };
    h.idle = [this](http::Channel &channel) { return idle(channel); };
    h.closed = [this](http::Channel &channel) {
        const auto found = hands_.find(&channel);
        if (found == hands_.end()) return;
        // A window that closes during its stroke ends it as its release would; the other pages
        // are shown the end.
        session_.leave(found->second);
        feed_.unwatch(found->second);
        // The erase comes last of the three because it ends the life of found, which the two calls
        // before it read.
        hands_.erase(found);
        wakeOthers(&channel);
    };
    return h;
}

}  // namespace host_tool
