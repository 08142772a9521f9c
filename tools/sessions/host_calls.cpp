/*
 * Plays lists of host calls against the module and the model, and carries such lists to and from
 * JSON. play starts a fresh Driver for each list, hands the calls to apply one by one and stops at
 * the first failure, whose index and message it returns. A call that does not fit the state is
 * skipped and counted, so a list with calls cut out of it can still be played. failureSession and
 * readFailureSession are the two directions of one format: they share the word tables, and a key
 * changed in one has to be changed in the other.
 */
#include "tools/sessions/host_calls.h"

#include <math.h>

#include <regex>
#include <stdexcept>

#include "tools/json/camera_words.h"
#include "tools/json/fields.h"
#include "tools/json/words.h"
#include "tools/sessions/driver.h"

namespace sessions {
namespace {

using nlohmann::json;
using Kind = HostCall::Kind;

using KindWord = json_fields::Word<Kind>;
// Used for writing by kindName and for reading by readCall, so changing a word makes session files
// that hold the old one unreadable. A kind without a row is written as "?", which readCall
// refuses.
constexpr KindWord kKindWords[] = {
    {Kind::down, "down"},     {Kind::move, "move"},
    {Kind::up, "up"},         {Kind::draw, "draw"},
    {Kind::paint, "paint"},   {Kind::reset, "reset"},
    {Kind::freeze, "freeze"}, {Kind::copy, "copy"},
    {Kind::create, "create"}, {Kind::destroy, "destroy"},
    {Kind::save, "save"},     {Kind::load, "load"},
    {Kind::time, "time"},     {Kind::smallSlots, "small-slots"},
    {Kind::dirty, "dirty"},   {Kind::describe, "describe"},
    {Kind::panel, "panel"},   {Kind::tool, "tool"},
};

using ModeWord = json_fields::Word<standin::DrawMode>;
// A mode needs a row here to be replayed: stepJson leaves "texels" out for a mode it does not
// find, and readCall asks for that key in every draw step.
constexpr ModeWord kModeWords[] = {
    {standin::DrawMode::texturePointer, "pointer"},
    {standin::DrawMode::hashTexels, "hash"},
    {standin::DrawMode::copyTexels, "copy"},
};

// JSON has no NaN or infinity: those are written as words.
json number(double value) {
    // Negative infinity is neither finite, NaN nor above 0, so it falls through to "-inf".
    // Reader::realOf accepts exactly these three words.
    if (isfinite(value)) return value;
    return isnan(value) ? "nan" : value > 0 ? "inf" : "-inf";
}

json vec3(const standin::Vec3 &v) { return {number(v[0]), number(v[1]), number(v[2])}; }

// A failure session's object, as json_fields reads it; every message "where: why". Numbers may
// be the words JSON has none for.
class Reader : public json_fields::Fields {
public:
    Reader(const json &value, std::string where)
        : Fields(value, Spelling::quoted), where_(std::move(where)) {
        // Tested in the body and not earlier, because the message needs where_, which is set only
        // after the base class is built.
        if (!value.is_object()) fail("expected an object {...}");
    }
    double real(const char *key) { return realOf(take(key), key); }
    // Takes the value itself and not a key, so that elements of arrays can be read too; what only
    // names the value in the message. A number in quotes, such as "5", is refused.
    double realOf(const json &v, const std::string &what) const {
        if (v.is_number()) return v.get<double>();
        if (v == "nan") return NAN;
        if (v == "inf") return INFINITY;
        if (v == "-inf") return -INFINITY;
        fail("\"" + what + "\" must be a number, \"nan\", \"inf\" or \"-inf\"");
    }
    int32_t integer(const char *key) {
        const json &v = take(key);
        // The value is compared as 64 bits before it is narrowed, so 2147483648 is refused and
        // does not wrap to a negative number. 3.0 is refused too, as the JSON library holds it as
        // a floating-point number.
        if (!v.is_number_integer() || v.get<int64_t>() < INT32_MIN || v.get<int64_t>() > INT32_MAX)
            failKey(key, "must be a 32-bit whole number");
        return static_cast<int32_t>(v.get<int64_t>());
    }
    standin::Vec3 vec3(const char *key) {
        const json &v = take(key);
        // The size is tested before the elements are read. Each of the three may be one of the
        // words for NaN or infinity.
        if (!v.is_array() || v.size() != 3) failKey(key, "must be [x, y, z]");
        return {realOf(v[0], key), realOf(v[1], key), realOf(v[2], key)};
    }

protected:
    void raise(const std::string &why) const override {
        // Throwing is what lets the readers use a value right after its check: realOf has no
        // return after its last line, and readCall dereferences the row it looked up. A message
        // reads like: steps[3]: unknown step "jump".
        throw std::runtime_error(where_ + ": " + why);
    }

private:
    std::string where_;
};

bool live(const Driver &d, int i) {
    // The range is tested before the index is used, as a session file may name any 32-bit
    // instance.
    return i >= 0 && i < static_cast<int>(d.instances.size()) && d.instances[i].alive;
}

}  // namespace

const char *kindName(Kind kind) { return json_fields::wordOf(kKindWords, kind, "?"); }

// Reduces a failure to the check that made it, so that two failures differing only in numbers
// compare equal. "instance 2: 3 points, expected 5" becomes "instance #: # points, expected #",
// and "-inf" becomes "#" with its sign. Lines after the first are dropped.
std::string checkOf(const std::string &failure) {
    static const std::regex numbers(
        "-?(0x[0-9a-fA-F]+|[0-9]+(\\.[0-9]+)?([eE][-+]?[0-9]+)?|\\bnan\\b|\\binf\\b)");
    const std::string firstLine = failure.substr(0, failure.find('\n'));
    return std::regex_replace(firstLine, numbers, "#");
}

// Returns whether the call was made, not whether it passed: the results of the driver's methods
// are dropped, because play learns of failures from the Checker. The first switch holds the kinds
// with conditions of their own; the rest need only a live instance.
bool apply(Driver &d, const HostCall &c) {
    const int i = c.instance;
    switch (c.kind) {
    case Kind::create: d.create(); return true;
    case Kind::paint: {
        if (!live(d, i)) return false;
        // Its panel of that place, or the newest it has.
        int box = -1, seen = 0;
        // With panels of instances 0, 1, 0 and value2 at 1, instance 0 gets box 2: box 0 raises
        // seen to 1, box 1 is passed over, and box 2 matches. With value2 at 5 nothing matches,
        // and box keeps the last one found, again box 2.
        for (int b = 0; b < static_cast<int>(d.boxes.size()); ++b) {
            if (d.boxes[b].instance != i) continue;
            box = b;
            if (seen++ == c.value2) break;
        }
        if (box < 0) return false;
        d.change(box, c.value);
        return true;
    }
    case Kind::copy:
        // Both ends have to be alive, since either one's create may have been cut from the list or
        // its destroy may come earlier.
        if (!live(d, i) || !live(d, c.from)) return false;
        d.copy(i, c.from);
        return true;
    default: break;
    }
    if (!live(d, i)) return false;
    switch (c.kind) {
    case Kind::down: d.down(i, c.viewport, c.x, c.y); break;
    case Kind::move: d.move(i, c.viewport, c.x, c.y); break;
    case Kind::up: d.up(i, c.viewport, c.x, c.y); break;
    case Kind::draw: d.draw(i, c.viewport, c.mode); break;
    case Kind::reset: d.reset(i); break;
    case Kind::freeze: d.freeze(i); break;
    case Kind::destroy:
        // The sessions never end their last canvas.
        if (d.alive().size() < 2) return false;
        d.destroy(i);
        break;
    case Kind::save: d.save(i); break;
    // Only the first loadCount entries of the fixed array belong to the call.
    case Kind::load: d.load(i, std::vector<float>(c.loads, c.loads + c.loadCount)); break;
    case Kind::time: d.timeEvent(i, c.value, c.seconds, c.fps); break;
    case Kind::smallSlots: d.smallSlots(i, c.viewport, c.value, c.value2); break;
    case Kind::dirty: d.dirty(i); break;
    case Kind::describe: d.describeAndFlags(i); break;
    case Kind::panel: d.activatePanel(i); break;
    case Kind::tool: d.activateTool(i, c.value); break;
    default: break;
    }
    return true;
}

Played play(const standin::ModuleFile &module, const std::vector<standin::Viewport> &viewports,
            const std::vector<HostCall> &calls, const std::function<void(size_t)> &before) {
    // Declared outside the try block because the driver holds a reference to it, and because its
    // failures are read after the driver is gone.
    Checker check;
    Played result;
    size_t k = 0;
    try {
        Driver d(module, check, [&](standin::Host &host) { host.viewports.set(viewports); });
        // k is the number of calls finished, skipped ones included, so indexes in the result refer
        // to the list as it was given.
        for (; k < calls.size() && check.passed(); ++k) {
            if (before) before(k);
            if (!apply(d, calls[k])) ++result.skipped;
        }
    } catch (const Abort &) {
        // The exception jumps over the loop's own increment, and this makes up for it: k is one
        // past the failing call on both ways out.
        ++k;  // the call that ended the session
    }
    if (!check.passed()) {
        result.failed = true;
        // A failure in calls[4] leaves k at 5 and gives 4. k is 0 when the driver recorded a
        // failure before the first call, which is put down to call 0.
        result.failedAt = k == 0 ? 0 : k - 1;
        result.failure = check.failures.front();
    }
    return result;
}

namespace {

json viewportJson(const standin::Viewport &v) {
    const standin::Camera &c = v.camera;
    // The outer "height" is a side of the viewport and is read back as a whole number; the one
    // inside "camera" is the camera's viewHeight and may be a fraction.
    return {{"width", v.width},
            {"height", v.height},
            {"camera",
             {{"kind", json_fields::cameraKindName(c.kind)},
              {"eye", vec3(c.eye)},
              {"target", vec3(c.target)},
              {"up", vec3(c.up)},
              {"height", number(c.viewHeight)},
              {"fov", number(c.fovY)},
              {"near", number(c.nearPlane)},
              {"far", number(c.farPlane)}}}};
}

// One call as a step of the session file: its kind, its instance, and what that kind carries.
json stepJson(const HostCall &c) {
    // The double braces hold one key and value pair, which makes step an object and not a list. A
    // create carries no instance, and readCall does not ask for one.
    json step = {{"do", kindName(c.kind)}};
    if (c.kind != Kind::create) step["instance"] = c.instance;
    switch (c.kind) {
    case Kind::down:
    case Kind::move:
    case Kind::up:
        step["viewport"] = c.viewport;
        step["at"] = {number(c.x), number(c.y)};
        break;
    case Kind::draw:
        step["viewport"] = c.viewport;
        if (const char *word = json_fields::wordOf(kModeWords, c.mode, nullptr))
            step["texels"] = word;
        break;
    // value and value2 mean something else in each kind: here the check box's value and the
    // panel's place, in small-slots the echo and the handle. readCall has to map them back the
    // same way.
    case Kind::paint:
        step["panel"] = c.value2;
        step["value"] = c.value;
        break;
    case Kind::copy: step["from"] = c.from; break;
    case Kind::load: {
        // Made a list at once, so that a load without values is written as [] and not as null,
        // which readCall would refuse.
        json values = json::array();
        for (int v = 0; v < c.loadCount; ++v) values.push_back(number(c.loads[v]));
        step["values"] = values;
        break;
    }
    case Kind::time:
        step["code"] = c.value;
        step["seconds"] = number(c.seconds);
        step["fps"] = number(c.fps);
        break;
    case Kind::smallSlots:
        step["viewport"] = c.viewport;
        step["echo"] = c.value;
        step["handle"] = c.value2;
        break;
    case Kind::tool: step["version"] = c.value; break;
    default: break;
    }
    return step;
}

}  // namespace

nlohmann::json failureSession(const std::vector<standin::Viewport> &viewports,
                              const std::vector<HostCall> &calls, const std::string &failure,
                              const std::string &description) {
    json views = json::array();
    for (const standin::Viewport &v : viewports) views.push_back(viewportJson(v));
    json steps = json::array();
    for (const HostCall &c : calls) steps.push_back(stepJson(c));
    // The JSON library sorts the keys of an object, so the order here is not the order in the
    // file.
    return {{"description", description},
            {"check", "reference model"},
            {"failure", failure},
            {"viewports", views},
            {"steps", steps}};
}

namespace {

standin::Viewport readViewport(const json &value, const std::string &where) {
    Reader r(value, where);
    standin::Viewport view{};
    view.width = r.integer("width");
    view.height = r.integer("height");
    // A side of 0 is accepted.
    if (view.width < 0 || view.height < 0) r.fail("a side of the viewport is below 0");
    Reader c(r.take("camera"), where + ".camera");
    const std::string kind = c.string("kind");
    const json_fields::CameraKindWord *named = json_fields::cameraKindOf(kind);
    if (!named) c.fail("\"kind\" must be \"perspective\" or \"orthographic\"");
    // The values are given by position, so they must stay in the order of the camera's members.
    // They are also read in this order, so the first bad one is the one reported.
    view.camera = {named->value,     c.vec3("eye"), c.vec3("target"), c.vec3("up"),
                   c.real("height"), c.real("fov"), c.real("near"),   c.real("far")};
    c.done();
    r.done();
    return view;
}

HostCall readCall(Reader &r) {
    const std::string word = r.string("do");
    // Fields that the step's kind does not carry keep the defaults of HostCall.
    HostCall c{.kind = Kind::create};
    const KindWord *known = json_fields::rowOf(kKindWords, word);
    if (!known) r.fail("unknown step \"" + word + "\"");
    c.kind = known->value;
    if (c.kind != Kind::create) c.instance = r.integer("instance");
    switch (c.kind) {
    case Kind::down:
    case Kind::move:
    case Kind::up: {
        c.viewport = r.integer("viewport");
        const json &at = r.take("at");
        if (!at.is_array() || at.size() != 2) r.fail("\"at\" must be [x, y]");
        c.x = r.realOf(at[0], "at");
        c.y = r.realOf(at[1], "at");
        break;
    }
    case Kind::draw: {
        c.viewport = r.integer("viewport");
        const std::string texels = r.string("texels");
        const ModeWord *found = json_fields::rowOf(kModeWords, texels);
        if (!found) r.fail("\"texels\" must be \"pointer\", \"hash\" or \"copy\"");
        c.mode = found->value;
        break;
    }
    case Kind::paint:
        c.value2 = r.integer("panel");
        c.value = r.integer("value");
        break;
    case Kind::copy: c.from = r.integer("from"); break;
    case Kind::load: {
        const json &values = r.take("values");
        // The limit has to be tested before the count is narrowed to 8 bits and before the loop
        // writes into the fixed array.
        if (!values.is_array() || values.size() > kMaxLoadValues)
            r.fail("\"values\" must be a list of at most " + std::to_string(kMaxLoadValues) +
                   " numbers");
        c.loadCount = static_cast<uint8_t>(values.size());
        // Each value was a float before it was written as a double, so narrowing it here gives
        // back the same float.
        for (size_t v = 0; v < values.size(); ++v)
            c.loads[v] = static_cast<float>(r.realOf(values[v], "values"));
        break;
    }
    case Kind::time:
        c.value = r.integer("code");
        c.seconds = r.real("seconds");
        c.fps = r.real("fps");
        break;
    case Kind::smallSlots:
        c.viewport = r.integer("viewport");
        c.value = r.integer("echo");
        c.value2 = r.integer("handle");
        break;
    case Kind::tool: c.value = r.integer("version"); break;
    default: break;
    }
    r.done();
    return c;
}

}  // namespace

FailureSession readFailureSession(const json &document) {
    FailureSession session;
    Reader top(document, "the session");
    // The failure text and the description are optional, hence the test before each is taken; the
    // check, viewports and steps are required.
    if (document.contains("failure")) session.failure = top.string("failure");
    if (document.contains("description")) top.string("description");
    top.string("check");  // what isFailureSession knew it by
    const json &views = top.take("viewports");
    if (!views.is_array()) top.fail("\"viewports\" must be a list");
    for (size_t v = 0; v < views.size(); ++v) {
        session.viewports.push_back(readViewport(views[v], "viewports[" + std::to_string(v) + "]"));
    }
    const json &steps = top.take("steps");
    if (!steps.is_array()) top.fail("\"steps\" must be a list");
    for (size_t s = 0; s < steps.size(); ++s) {
        // The step's index goes into every message about it, counted from 0 as play counts the
        // calls.
        Reader r(steps[s], "steps[" + std::to_string(s) + "]");
        session.calls.push_back(readCall(r));
    }
    top.done();
    return session;
}

}  // namespace sessions
