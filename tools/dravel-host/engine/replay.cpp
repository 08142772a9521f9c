/*
 * Replays a session step by step against a module in a simulated host, and keeps a model of what
 * the module's rules should retain. Stepper::apply() turns each step into host calls; pointer
 * events go both to the module and to model_, whose answers given() adds up into counts of strokes
 * and points kept or dropped. checkpoint() compares the strokes the module draws with the model's
 * before a reset or a save-load clears them, and puts a difference into the notes. Snapshots copy
 * the canvas, the scene, the model and the counts together, so that a later restore() brings back
 * a matching set. replay() drives a whole session through one Stepper, and keptNotes() puts the
 * counts into sentences.
 */
#include "tools/dravel-host/engine/replay.h"

#include <stdint.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "module/names.h"
#include "standin/draw_reader.h"
#include "standin/streams.h"
#include "tools/dravel-host/engine/obj.h"
#include "tools/dravel-host/files/files.h"

namespace host_tool {
namespace {

// The host points at the middle of a pixel, so that the module's truncation gives that pixel
// back whatever the camera's rounding.
constexpr double kPixelCentre = 0.5;

using sessions::Took;
using standin::Pixel;

// The strokes the overlay draws in window pixels, in order: a point starts one, each line adds
// its end. Nothing else of the drawing is kept.
struct StrokeReader : standin::DrawReader<StrokeReader> {
    using DrawReader::DrawReader;
    // A coordinate that has no pixel value counts as 0; the third coordinate is not looked at.
    static Pixel pixelOf(const double p[3]) {
        return {standin::pixelCoordinate(p[0]).value_or(0),
                standin::pixelCoordinate(p[1]).value_or(0)};
    }
    void point(const double p[3], int32_t system) {
        if (system == lw::kSystemWindow) strokes.push_back({pixelOf(p)});
    }
    // The line's own start is ignored, because the point or line before it has given that pixel: a
    // point A, a line A to B and a line B to C make the stroke A, B, C. A line before any point is
    // dropped.
    void line(const double *, const double b[3], int32_t system) {
        if (system == lw::kSystemWindow && !strokes.empty()) strokes.back().push_back(pixelOf(b));
    }
    std::vector<std::vector<Pixel>> strokes;
};

// How many strokes the overlay shows: a point in window pixels starts each.
struct StrokeCounter : standin::DrawReader<StrokeCounter> {
    using DrawReader::DrawReader;
    // Adds 1 for a window point and 0 for any other, and keeps no pixels.
    void point(const double *, int32_t system) { strokes += system == lw::kSystemWindow; }
    int strokes = 0;
};

std::string withCommas(int64_t n) {
    const std::string digits = std::to_string(n);
    const size_t sign = n < 0 ? 1 : 0;
    // The sign is copied first, so that the commas count digits alone: -1234567 becomes
    // "-1,234,567".
    std::string out(digits, 0, sign);
    for (size_t i = sign; i < digits.size(); ++i) {
        // A comma goes where the digits still to come are a multiple of three. The first test
        // keeps one from leading: 123456 has six to come at the start and gives "123,456", not
        // ",123,456".
        if (i > sign && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// "1 point", "2 points": a count with its noun, in number.
std::string pointsOf(int64_t points) {
    return withCommas(points) + (points == 1 ? " point" : " points");
}

// What stands for that many things again: "it" or "them".
const char *them(int64_t n) { return n == 1 ? "it" : "them"; }

std::string strokesOf(int64_t strokes, int64_t points) {
    return withCommas(strokes) + (strokes == 1 ? " stroke (" : " strokes (") + withCommas(points) +
           (points == 1 ? " point)" : " points)");
}

// 1st, 2nd, 3rd, 4th, ... 11th, 12th, 13th, ... 21st.
std::string ordinal(int64_t n) {
    // The last two digits are looked at before the last one: 111 gives "111th" and 121 gives
    // "121st".
    const int64_t last = n % 10, tens = n % 100;
    const char *suffix = tens >= 11 && tens <= 13 ? "th"
                         : last == 1              ? "st"
                         : last == 2              ? "nd"
                         : last == 3              ? "rd"
                                                  : "th";
    return withCommas(n) + suffix;
}

// to_chars without a format writes the shortest text that reads back as the same double, whatever
// the locale. A float passed in is widened first, so 0.1f comes out as 0.10000000149011612.
std::string number(double value) {
    char text[32];
    auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

}  // namespace

Stepper::Stepper(const std::string &modulePath, const std::vector<NamedViewport> &viewports)
    : modulePath_(modulePath), s_(modulePath) {
    // Asked before the host is set up, so a module that cannot be loaded is reported as such and
    // not as a session that fails to start.
    if (!s_.module().ok()) throw notLoadable(modulePath_, s_.module().status());
    std::vector<standin::Viewport> views;
    for (const NamedViewport &v : viewports) views.push_back(v.viewport);
    // The viewports are in place before the session starts.
    s_.host.viewports.set(views);
    // A live session makes millions of these calls; nothing reads them back.
    s_.host.viewports.recording = false;
    s_.host.scene.recording = false;
    if (!s_.start())
        throw InputError("the module " + modulePath_ +
                         " does not start a session: " + s_.status().text());
}

Stepper::~Stepper() = default;

// Makes an instance the session's canvas and takes it over. The tool and the panel both move to
// the new instance before the old one is destroyed, and s_.instance changes last.
void Stepper::adopt(void *instance, const std::string &where) {
    for (const standin::Activation &a : {s_.tool.activate(instance), s_.panel.activate(instance)})
        if (!a.ok())
            throw InputError(where + ": the module " + modulePath_ + " failed: " + a.status.text());
    // Nothing works on the canvas moved on from any more (its panel is not the last built), so it
    // goes now: a live session may copy a canvas many times.
    s_.handler.destroy(s_.instance);
    s_.instance = instance;
}

// The new instance belongs to the caller. copy() takes the destination first.
void *Stepper::copyOf(void *from, const std::string &where) {
    void *copy = s_.handler.create();
    if (!copy) throw InputError(where + ": the module's create returned null");
    s_.handler.copy(copy, from);
    return copy;
}

// Everything a step can change that a later step or the result reads.
struct Stepper::Snapshot::State {
    // The destructor calls through this pointer into the Stepper's session, so a snapshot must not
    // outlive the Stepper that made it.
    standin::HandlerServer *handler;
    // A copy made by the module and owned by the snapshot. It never becomes the session's canvas
    // itself, so one snapshot can be restored many times.
    void *canvas;
    // Shared by the snapshots taken while the scene stays as it is: a frozen full canvas is a
    // million points and polygons.
    std::shared_ptr<const std::vector<standin::SceneObject>> objects;
    int currentObject;
    lw::InterfaceInfo interfaceInfo;
    std::vector<standin::Viewport> viewports;
    Replay result;
    int strokesShown;
    sessions::CanvasModel model;
    // This field and the two after it are where given() stands in the middle of a stroke; without
    // them a snapshot taken during a drag would count the rest of it wrongly.
    bool offByLoad;
    int64_t Kept::*dropping;
    bool pressed;

    ~State() {
        // Null when making the copy threw before the snapshot was complete.
        if (canvas) handler->destroy(canvas);
    }
};

Stepper::Snapshot::Snapshot(std::unique_ptr<State> state) : state_(std::move(state)) {}
Stepper::Snapshot::~Snapshot() = default;

std::unique_ptr<Stepper::Snapshot> Stepper::snapshot() {
    s_.host.makeCurrent();
    const standin::Host &host = s_.host;
    std::vector<standin::Viewport> views;
    for (int i = 0; i < host.viewports.count(); ++i) views.push_back(host.viewports.at(i));
    // Compares the contents, and copies the scene only when it has changed since the last
    // snapshot. Older snapshots keep the vector they hold.
    if (!sceneKept_ || *sceneKept_ != host.scene.objects)
        sceneKept_ = std::make_shared<const std::vector<standin::SceneObject>>(host.scene.objects);
    // The values stand in the order of State's fields, and a new field needs its value at the same
    // place. The canvas starts as null, and State already exists when the copy is made.
    auto state = std::unique_ptr<Snapshot::State>(new Snapshot::State{
        &s_.handler, nullptr, sceneKept_, host.scene.current, host.interfaceInfo, std::move(views),
        result_, strokesShown_, model_, offByLoad_, dropping_, pressed_});
    state->canvas = copyOf(s_.instance, "a snapshot");
    return std::unique_ptr<Snapshot>(new Snapshot(std::move(state)));
}

void Stepper::restore(const Snapshot &snapshot) {
    s_.host.makeCurrent();
    const Snapshot::State &state = *snapshot.state_;
    // A copy of the snapshot's canvas, so the snapshot keeps its own. This comes first because it
    // can throw, and until then neither the host's scene nor the counts have been put back.
    adopt(copyOf(state.canvas, "restoring a snapshot"), "restoring a snapshot");
    standin::Host &host = s_.host;
    // Writing the scene only when it differs keeps restores_ still, and with it the key the
    // picture caches are given.
    if (host.scene.objects != *state.objects) {
        host.scene.objects = *state.objects;
        ++restores_;
    }
    host.scene.current = state.currentObject;
    host.interfaceInfo = state.interfaceInfo;
    host.viewports.set(state.viewports);
    // The notes, counts and picture entries go back as well, so whatever was added after the
    // snapshot is forgotten.
    result_ = state.result;
    strokesShown_ = state.strokesShown;
    model_ = state.model;
    offByLoad_ = state.offByLoad;
    dropping_ = state.dropping;
    pressed_ = state.pressed;
}

// The panel built last is the current one; null when the module has built none.
const standin::Panel *Stepper::panel() const {
    return s_.host.panels.panels.empty() ? nullptr : s_.host.panels.panels.back().get();
}

int32_t Stepper::pointer(int viewport, Step::Pointer action, standin::WindowPoint at) {
    s_.host.makeCurrent();
    // Pixel 10 is sent as 10.5, which truncates to 10 even if the camera's arithmetic moves it a
    // little.
    lw::ToolEvent e = s_.host.viewports.event(viewport, at.x + kPixelCentre, at.y + kPixelCentre);
    const sessions::Located located = sessions::locate(s_.host.viewports, e);
    switch (action) {
    case Step::Pointer::down: {
        // The count rests on the model's answer, not on the module's.
        given(action, model_.press(located));
        int32_t started = s_.tool.down(e);
        // This one is the module's own word: only a return of exactly 1 counts as a recorded
        // stroke. kept.strokesKept is the model's figure for the same thing.
        if (started == 1) ++result_.strokesRecorded;
        return started;
    }
    case Step::Pointer::move:
        given(action, model_.drag(located));
        s_.tool.move(e);
        break;
    case Step::Pointer::up:
        model_.up();
        given(action, Took::penUp);
        s_.tool.up(e);
        break;
    }
    // Only a press has an answer to pass on.
    return 0;
}

// Sorts one pointer event into the counts. A press decides for its whole stroke: if it is refused,
// dropping_ names the counter that takes its point and those of the moves after it.
void Stepper::given(Step::Pointer action, Took took) {
    Kept &k = result_.kept;
    if (action == Step::Pointer::up) {
        pressed_ = false;
        return;
    }
    if (action == Step::Pointer::move) {
        // A move with the button up draws nothing; nor does one after a reset or a save-load,
        // which lift the pen in the middle of a drag.
        if (!pressed_ || (!dropping_ && took == Took::penUp)) return;
        ++k.pointsGiven;
        // The moves of a dropped stroke all go to the counter its press chose, whatever the model
        // says of them.
        if (dropping_) {
            ++(k.*dropping_);
            return;
        }
        switch (took) {
        case Took::point: ++k.pointsKept; break;
        case Took::outside: ++k.pointsOutside; break;
        case Took::strokeFull: ++k.pointsBeyondStroke; break;
        case Took::withinSpacing: ++k.pointsWithinSpacing; break;
        case Took::penUp:
        case Took::paintOff:
        case Took::tableFull: break;  // a move meets none of these with the pen down
        }
        return;
    }
    // A press gives one stroke and also its first point.
    pressed_ = true;
    ++k.strokesGiven;
    ++k.pointsGiven;
    // Clears what the stroke before left, so that a kept stroke has its moves judged one by one.
    dropping_ = nullptr;
    switch (took) {
    case Took::point:
        ++k.strokesKept;
        ++k.pointsKept;
        return;
    case Took::paintOff:
        ++k.strokesPaintOff;
        // A subset of strokesPaintOff, not a count beside it.
        if (offByLoad_) ++k.strokesPaintOffAfterLoad;
        dropping_ = &Kept::pointsPaintOff;
        break;
    case Took::tableFull:
        ++k.strokesBeyondTable;
        dropping_ = &Kept::pointsBeyondTable;
        break;
    case Took::outside:
    case Took::penUp:
    case Took::strokeFull:
    case Took::withinSpacing:  // a press meets only the first of these
        ++k.strokesRefused;
        dropping_ = &Kept::pointsRefused;
        break;
    }
    // The press's own point. A press with painting off and four moves adds 1 to strokesPaintOff
    // and 5 to both pointsPaintOff and pointsGiven.
    ++(k.*dropping_);
}

void Stepper::checkpoint() {
    pressed_ = false;  // the pen is lifted: what the drag draws next counts for nothing
    if (model_.strokeCount == 0) return;
    s_.host.makeCurrent();
    StrokeReader reader(0);
    s_.tool.draw(reader.access());
    // Only the first strokeCount slots hold strokes of the present canvas.
    const auto kept = model_.slots.begin(), keptEnd = kept + model_.strokeCount;
    // With both ends given, std::equal also finds a difference in the number of strokes. A
    // mismatch becomes a note and the replay goes on.
    if (!std::equal(reader.strokes.begin(), reader.strokes.end(), kept, keptEnd)) {
        auto points = [](auto from, auto to) {
            int64_t n = 0;
            for (; from != to; ++from) n += int64_t(from->size());
            return n;
        };
        result_.notes.push_back("the draw slot showed " +
                                strokesOf(int64_t(reader.strokes.size()),
                                          points(reader.strokes.begin(), reader.strokes.end())) +
                                " where the module's rules keep " +
                                strokesOf(model_.strokeCount, points(kept, keptEnd)));
    }
}

// Any value but 0 and 1 leaves the model's setting as it was. Painting has now been set by a step,
// so a later refusal is no longer put down to a save-load.
void Stepper::paintSet(int32_t state) {
    if (state == 0 || state == 1) model_.paintEnabled = state;
    offByLoad_ = false;
}

// A step with an index must find its label at that place in the panel; one with a negative index
// is looked up by label alone.
void Stepper::control(const Step &step) {
    const standin::Panel *built = panel();
    standin::HostControl *control = nullptr;
    if (built && step.index >= 0 && size_t(step.index) < built->controls.size() &&
        built->controls[step.index]->label == step.label)
        control = built->controls[step.index].get();
    else if (built && step.index < 0)
        control = built->control(step.label);
    // A panel without the control makes a note, and the step is passed over.
    if (!control) {
        result_.notes.push_back(step.where + ": the module built no control \"" + step.label +
                                "\"" +
                                (step.index >= 0 ? " at " + std::to_string(step.index) : ""));
        return;
    }
    if (step.hasValue) {
        s_.host.panels.change(control, step.value);
        // Reads the value the control holds after the change, not the one the step asked for, so
        // the model follows the host.
        if (step.label == dravel::kPaintLabel) paintSet(control->value);
    } else
        s_.host.panels.press(control);
}

void Stepper::apply(const Step &step) {
    s_.host.makeCurrent();
    switch (step.kind) {
    case Step::Kind::paint: paint(step); break;
    case Step::Kind::stroke: stroke(step); break;
    // at() throws if the step carries no point.
    case Step::Kind::pointer: pointer(step.viewport, step.action, step.points.at(0)); break;
    case Step::Kind::reset: reset(); break;
    case Step::Kind::redraw: redraw(step); break;
    case Step::Kind::freeze: freeze(step); break;
    case Step::Kind::control: control(step); break;
    case Step::Kind::camera:
    case Step::Kind::resize: reframe(step); break;
    case Step::Kind::time: setTime(step); break;
    // The session goes on with a copy the module made of its own canvas, so later steps show
    // whether the copy is complete.
    case Step::Kind::copy: adopt(copyOf(s_.instance, step.where), step.where); break;
    case Step::Kind::saveLoad: saveLoad(step); break;
    }
}

// The model's setting changes only if the module has the check box; otherwise the two would no
// longer agree.
void Stepper::paint(const Step &step) {
    if (!s_.setPaint(step.on))
        result_.notes.push_back(step.where + ": the module built no \"Paint\" check box");
    else
        paintSet(step.on ? 1 : 0);
    offByLoad_ = false;
}

// Needs at least one point. Three points make a press, two moves and, if the step asks for it, a
// release at the third. Without the release the button stays down and later pointer steps can
// carry the stroke on.
void Stepper::stroke(const Step &step) {
    pointer(step.viewport, Step::Pointer::down, step.points.front());
    for (size_t i = 1; i < step.points.size(); ++i)
        pointer(step.viewport, Step::Pointer::move, step.points[i]);
    if (step.up) pointer(step.viewport, Step::Pointer::up, step.points.back());
}

void Stepper::reset() {
    // Must come before the model and the module are cleared, or there would be nothing left to
    // compare.
    checkpoint();
    lw::ToolEvent e = s_.host.viewports.event(0, kPixelCentre, kPixelCentre);
    model_.reset();
    s_.tool.reset(e);
}

void Stepper::redraw(const Step &step) {
    // Each picture goes on as it is made: a run holds one at a time.
    Picture picture{step.picture, step.viewport, this->picture(step.viewport)};
    // Only the name, viewport and size are kept in the result, not the pixels.
    const PictureInfo info{picture.name, picture.viewport, picture.image.width,
                           picture.image.height};
    // A name used again updates its entry in place, so each name is listed once with its latest
    // size. onPicture still gets every picture.
    auto same = std::find_if(result_.pictures.begin(), result_.pictures.end(),
                             [&](const PictureInfo &p) { return p.name == step.picture; });
    if (same != result_.pictures.end())
        *same = info;
    else
        result_.pictures.push_back(info);
    if (onPicture) onPicture(picture);
}

void Stepper::freeze(const Step &step) {
    if (!s_.pressFreeze())
        result_.notes.push_back(step.where + ": the module built no \"Freeze Frame\" button");
}

// Viewports are replaced as a whole list, so the present ones are copied, one is changed and all
// are set again. A camera step keeps the size and a resize keeps the camera.
void Stepper::reframe(const Step &step) {
    standin::Host &host = s_.host;
    std::vector<standin::Viewport> views;
    for (int i = 0; i < host.viewports.count(); ++i) views.push_back(host.viewports.at(i));
    standin::Viewport &view = views.at(step.viewport);
    if (step.kind == Step::Kind::camera) {
        view.camera = step.camera;
    } else {
        view.width = step.width;
        view.height = step.height;
    }
    host.viewports.set(views);
}

// The new time is stored before the event call, so that the module finds it when it is told.
void Stepper::setTime(const Step &step) {
    s_.host.interfaceInfo.currentTime = step.seconds;
    s_.handler.event(s_.instance);
}

void Stepper::saveLoad(const Step &step) {
    checkpoint();  // strokes are not kept with a scene
    standin::SaveSink saved;
    s_.handler.save(s_.instance, saved);
    // All writes are joined into one run of floats in the order they were made, and the load reads
    // from that run.
    std::vector<float> values;
    for (const auto &write : saved.writes)
        values.insert(values.end(), write.values.begin(), write.values.end());
    std::string text;
    for (float v : values) text.append(" ").append(number(v));
    result_.notes.push_back(step.where + ": saved" + (text.empty() ? " nothing" : text));
    // The load goes into a fresh instance, and the old canvas is destroyed only in adopt(), after
    // the load.
    void *loaded = s_.handler.create();
    if (!loaded) throw InputError(step.where + ": the module's create returned null");
    standin::LoadSource source(values);
    s_.handler.load(loaded, source);
    adopt(loaded, step.where);
    model_ = sessions::CanvasModel();  // a reopened scene starts with painting off
    model_.load(values);
    // Holds until a step sets painting; strokes refused meanwhile are counted as coming after a
    // save-load.
    offByLoad_ = true;
}

// Each viewport has its own cache, made at its first picture and kept for the following ones. The
// cache is told the model's stroke count before the module draws.
const Image &Stepper::picture(int viewport, Rect *changed) {
    s_.host.makeCurrent();
    if (caches_.size() <= size_t(viewport)) caches_.resize(size_t(viewport) + 1);
    if (!caches_[viewport]) caches_[viewport] = std::make_unique<PaintCache>();
    caches_[viewport]->expectStrokes(model_.strokeCount);
    PictureReader reader(viewport, s_.host.viewports.at(viewport), s_.host.scene.objects,
                         caches_[viewport].get(), sceneKey());
    s_.tool.draw(reader.access());
    strokesShown_ = reader.strokes();
    return reader.picture(changed);
}

// The host's scene only grows (a null object, a mesh edit's points and polygons) but where a
// restore puts it back: its sizes and the restores so far name it, without a look at a point.
uint64_t Stepper::sceneKey() const {
    uint64_t key = 14695981039346656037ull;
    // Each value is mixed into the result so far, so the order of the sizes matters too.
    auto mix = [&](uint64_t v) { key = (key ^ v) * 1099511628211ull; };
    // Sizes alone could repeat: a scene that grows to two objects, is restored to one and grows to
    // two different ones has the same sizes as before but a higher restore count.
    mix(restores_);
    mix(s_.host.scene.objects.size());
    for (const standin::SceneObject &object : s_.host.scene.objects) {
        mix(object.points.size());
        mix(object.polygons.size());
    }
    // Sets the lowest bit, so the key is never 0.
    return key | 1;
}

// Has the module draw without making a picture, for a caller that needs only the number.
int Stepper::countStrokes() {
    s_.host.makeCurrent();
    StrokeCounter counter(0);
    s_.tool.draw(counter.access());
    strokesShown_ = counter.strokes;
    return strokesShown_;
}

std::string Stepper::obj() const { return writeObj(s_.host.scene); }

// Returns false and leaves both corners untouched when there is no usable point. Otherwise the box
// covers the scene's points and the places where the present strokes lie at the depth of a freeze.
bool Stepper::bounds(standin::Vec3 *least, standin::Vec3 *most) const {
    bool any = false;
    auto take = [&](const standin::Vec3 &p) {
        // One coordinate that is infinite or not a number discards the whole point.
        for (const double v : p)
            if (!std::isfinite(v)) return;
        // The first point sets both corners, so the caller need not prepare them.
        if (!any) *least = *most = p;
        for (size_t k = 0; k < 3; ++k) {
            (*least)[k] = std::min((*least)[k], p[k]);
            (*most)[k] = std::max((*most)[k], p[k]);
        }
        any = true;
    };
    for (const standin::SceneObject &object : s_.host.scene.objects)
        for (const standin::Vec3 &p : object.points) take(p);
    // A plane's points unprojected at one depth lie within the unprojected corners of their box.
    int32_t left = INT32_MAX, top = INT32_MAX, right = INT32_MIN, bottom = INT32_MIN;
    // Keeps the loop within the slots should the count be larger.
    const int32_t strokes = std::min(model_.strokeCount, int32_t(model_.slots.size()));
    for (int32_t i = 0; i < strokes; ++i)
        for (const standin::Pixel &p : model_.slots[i]) {
            left = std::min(left, p.x), right = std::max(right, p.x);
            top = std::min(top, p.y), bottom = std::max(bottom, p.y);
        }
    // The box starts inside out, so this holds only once a pixel has been seen.
    if (left <= right)
        for (const int32_t x : {left, right})
            for (const int32_t y : {top, bottom}) {
                standin::Vec3 world;
                // A corner that cannot be turned into a world point is left out of the box.
                if (s_.host.viewports.toWorld(dravel::kFreezeViewport, x, y, dravel::kStrokeDepth,
                                              &world))
                    take(world);
            }
    return any;
}

Replay Stepper::result() const {
    // The scene's figures are added to a copy, so asking again does not count the points and
    // polygons twice.
    Replay out = result_;
    const standin::Scene &scene = s_.host.scene;
    out.obj = writeObj(scene);
    out.objects = scene.objects.size();
    for (const standin::SceneObject &o : scene.objects) {
        out.meshPoints += o.points.size();
        out.polygons += o.polygons.size();
    }
    return out;
}

Replay replay(const SessionFile &session, const std::string &modulePath, const ReplayHooks &hooks) {
    // Checked first, so a wrong path gives a plain message and not a loading error.
    if (!isFile(modulePath)) throw InputError("no module file " + modulePath);
    if (hooks.phase) hooks.phase("load");
    Stepper stepper(modulePath, session.viewports);
    // Set before the first step, since pictures are passed on as they are made and not kept.
    stepper.onPicture = hooks.picture;
    for (size_t i = 0; i < session.steps.size(); ++i) {
        // Called before the step is applied, so if a step fails the last index given is that
        // step's.
        if (hooks.step) hooks.step(i);
        stepper.apply(session.steps[i]);
    }
    if (hooks.phase) hooks.phase("finish");
    // Comes before result(), which copies the notes and counts as they then are.
    stepper.finish();
    return stepper.result();
}

// One sentence for each kind of loss that occurred, and an empty list when nothing was dropped.
std::vector<std::string> keptNotes(const Kept &k) {
    std::vector<std::string> notes;
    // The points are those of the dropped strokes, with the press of each included.
    if (k.strokesBeyondTable > 0)
        notes.push_back(strokesOf(k.strokesBeyondTable, k.pointsBeyondTable) + " came after the " +
                        withCommas(dravel::kMaxStrokes) +
                        " strokes a canvas holds: the module dropped " +
                        them(k.strokesBeyondTable) + " (a reset starts the table again)");
    if (k.pointsBeyondStroke > 0)
        notes.push_back(pointsOf(k.pointsBeyondStroke) + " came after a stroke's " +
                        ordinal(dravel::kMaxStrokePoints) + " point: the module keeps " +
                        withCommas(dravel::kMaxStrokePoints) + " a stroke");
    if (k.pointsWithinSpacing > 0)
        notes.push_back(pointsOf(k.pointsWithinSpacing) + " lay within the module's spacing (" +
                        number(dravel::kDefaultMinSpacing) + " pixels) of the point kept before " +
                        them(k.pointsWithinSpacing) + ": it dropped " +
                        them(k.pointsWithinSpacing));
    if (k.pointsOutside > 0)
        notes.push_back(pointsOf(k.pointsOutside) +
                        " lay outside the window range a stroke holds (32-bit pixels): the "
                        "module dropped " +
                        them(k.pointsOutside));
    if (k.strokesPaintOff > 0) {
        const bool one = k.strokesPaintOff == 1;
        // Three strokes with two of them after a load give "; 2 of them after a save-load"; a
        // single stroke needs no number. The text is used only if the count after a load is above
        // 0.
        const std::string afterLoad =
            one ? "; after a save-load"
                : "; " + withCommas(k.strokesPaintOffAfterLoad) + " of them after a save-load";
        notes.push_back(strokesOf(k.strokesPaintOff, k.pointsPaintOff) +
                        (one ? " was drawn while painting was off and records nothing"
                             : " were drawn while painting was off and record nothing") +
                        (k.strokesPaintOffAfterLoad > 0
                             ? afterLoad + " (a reopened scene starts with \"Paint\" off)"
                             : ""));
    }
    // Counts strokes whose press was refused. A point that left the range later, in a stroke
    // already begun, is in pointsOutside instead.
    if (k.strokesRefused > 0)
        notes.push_back(strokesOf(k.strokesRefused, k.pointsRefused) +
                        " began outside the window range a stroke holds (32-bit pixels): the "
                        "module recorded nothing of " +
                        them(k.strokesRefused));
    return notes;
}

}  // namespace host_tool
