#include "tools/dravel-host/replay.h"

#include <algorithm>
#include <charconv>

#include "standin/streams.h"
#include "tools/dravel-host/files.h"
#include "tools/dravel-host/obj.h"

namespace host_tool {
namespace {

// The host points at the middle of a pixel, so that the module's truncation gives that pixel
// back whatever the camera's rounding.
constexpr double kPixelCentre = 0.5;

// to_chars writes the shortest text that reads back as the same double, with no terminator, so
// result.ptr marks the end. Such a text has at most 24 characters and fits the buffer. A float
// widened to double shows its real value: 0.1f comes out as 0.10000000149011612.
std::string number(double value) {
    char text[32];
    auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

}  // namespace

Stepper::Stepper(const std::string &modulePath, const std::vector<NamedViewport> &viewports)
    : modulePath_(modulePath), s_(modulePath) {
    if (!s_.module().ok())
        throw InputError(modulePath_ + " is not a module the host can load: the loading step \"" +
                         s_.module().status().step + "\" failed: " + s_.module().status().message);
    // The host gets the viewports without their names but in the same order, so an index means the
    // same view in a step, in the session and in the host. They are set before start(), so a
    // module that looks at them while starting finds them.
    std::vector<standin::Viewport> views;
    for (const NamedViewport &v : viewports) views.push_back(v.viewport);
    s_.host.viewports.set(views);
    // A live session makes millions of these calls; nothing reads them back.
    s_.host.viewports.recording = false;
    if (!s_.start())
        throw InputError("the module " + modulePath_ +
                         " does not start a session: " + s_.status().text());
}

Stepper::~Stepper() = default;

void Stepper::adopt(void *instance, const Step &step) {
    // The braced list makes both activations, tool first, before the loop looks at either result.
    for (const standin::Activation &a : {s_.tool.activate(instance), s_.panel.activate(instance)})
        if (!a.ok())
            throw InputError(step.where + ": the module " + modulePath_ +
                             " failed: " + a.status.text());
    // Nothing works on the canvas moved on from any more (its panel is not the last built), so it
    // goes now: a live session may copy a canvas many times.
    s_.handler.destroy(s_.instance);
    // The earlier pointer is dead once destroy() has run, so every later call must go through the
    // new one.
    s_.instance = instance;
}

const standin::Panel *Stepper::panel() const {
    return s_.host.panels.panels.empty() ? nullptr : s_.host.panels.panels.back().get();
}

// Only a press has a result to pass on, and only a return of exactly 1 counts as a recorded
// stroke. Pixel 12 goes to the module as 12.5.
int32_t Stepper::pointer(int viewport, Step::Pointer action, standin::WindowPoint at) {
    s_.host.makeCurrent();
    lw::ToolEvent e = s_.host.viewports.event(viewport, at.x + kPixelCentre, at.y + kPixelCentre);
    switch (action) {
    case Step::Pointer::down: {
        int32_t started = s_.tool.down(e);
        if (started == 1) ++result_.strokesRecorded;
        return started;
    }
    case Step::Pointer::move: s_.tool.move(e); break;
    case Step::Pointer::up: s_.tool.up(e); break;
    }
    return 0;
}

void Stepper::control(const Step &step) {
    const standin::Panel *built = panel();
    standin::HostControl *control = nullptr;
    // An index picks a control only if the label there matches too; on a mismatch the label is not
    // looked up elsewhere, and the step ends as a note. A negative index means the label alone
    // decides.
    if (built && step.index >= 0 && size_t(step.index) < built->controls.size() &&
        built->controls[step.index]->label == step.label)
        control = built->controls[step.index].get();
    else if (built && step.index < 0)
        control = built->control(step.label);
    if (!control) {
        result_.notes.push_back(step.where + ": the module built no control \"" + step.label +
                                "\"" +
                                (step.index >= 0 ? " at " + std::to_string(step.index) : ""));
        return;
    }
    if (step.hasValue)
        s_.host.panels.change(control, step.value);
    else
        s_.host.panels.press(control);
}

void Stepper::apply(const Step &step) {
    standin::Host &host = s_.host;
    host.makeCurrent();
    switch (step.kind) {
    case Step::Kind::paint:
        if (!s_.setPaint(step.on))
            result_.notes.push_back(step.where + ": the module built no \"Paint\" check box");
        break;
    case Step::Kind::stroke:
        // A stroke needs at least one point, since front() and back() have no meaning on an empty
        // list. Three points with up set make four calls: down at the first, move at the second
        // and third, then up at the third again.
        pointer(step.viewport, Step::Pointer::down, step.points.front());
        for (size_t i = 1; i < step.points.size(); ++i)
            pointer(step.viewport, Step::Pointer::move, step.points[i]);
        if (step.up) pointer(step.viewport, Step::Pointer::up, step.points.back());
        break;
    case Step::Kind::pointer: pointer(step.viewport, step.action, step.points.at(0)); break;
    case Step::Kind::reset: {
        lw::ToolEvent e = host.viewports.event(0, kPixelCentre, kPixelCentre);
        s_.tool.reset(e);
        break;
    }
    case Step::Kind::redraw: {
        // The picture is drawn before the list is searched. A repeated name overwrites the earlier
        // entry where it stands, which keeps the list in order of first appearance.
        Picture picture{step.picture, step.viewport, this->picture(step.viewport)};
        auto same = std::find_if(result_.pictures.begin(), result_.pictures.end(),
                                 [&](const Picture &p) { return p.name == step.picture; });
        if (same != result_.pictures.end())
            *same = std::move(picture);
        else
            result_.pictures.push_back(std::move(picture));
        break;
    }
    case Step::Kind::freeze:
        if (!s_.pressFreeze())
            result_.notes.push_back(step.where + ": the module built no \"Freeze Frame\" button");
        break;
    case Step::Kind::control: control(step); break;
    case Step::Kind::camera: {
        std::vector<standin::Viewport> views;
        // set() takes the whole list, so the current views are copied, one camera is changed and
        // all go back. Starting from the host's views rather than the session's keeps the cameras
        // moved by earlier steps.
        for (int i = 0; i < host.viewports.count(); ++i) views.push_back(host.viewports.at(i));
        views.at(step.viewport).camera = step.camera;
        host.viewports.set(views);
        break;
    }
    case Step::Kind::time:
        host.interfaceInfo.currentTime = step.seconds;
        s_.handler.event(s_.instance);
        break;
    case Step::Kind::copy: {
        void *copy = s_.handler.create();
        if (!copy) throw InputError(step.where + ": the module's create returned null");
        // The destination comes first. The copy must be made before adopt(), which destroys the
        // instance it is made from.
        s_.handler.copy(copy, s_.instance);
        adopt(copy, step);
        break;
    }
    case Step::Kind::saveLoad: {
        standin::SaveSink saved;
        s_.handler.save(s_.instance, saved);
        // The values of all writes are joined into one flat list, which is what load reads from:
        // writes of {1, 2} and {3} are noted as "saved 1 2 3" and loaded as three values in a row.
        std::vector<float> values;
        for (const auto &write : saved.writes)
            values.insert(values.end(), write.values.begin(), write.values.end());
        std::string text;
        for (float v : values) text += " " + number(v);
        result_.notes.push_back(step.where + ": saved" + (text.empty() ? " nothing" : text));
        void *loaded = s_.handler.create();
        if (!loaded) throw InputError(step.where + ": the module's create returned null");
        standin::LoadSource source(values);
        s_.handler.load(loaded, source);
        adopt(loaded, step);
        break;
    }
    }
}

Image Stepper::picture(int viewport) {
    s_.host.makeCurrent();
    Painter painter(viewport, s_.host.viewports.at(viewport), s_.host.scene.objects);
    s_.tool.draw(painter.access());
    // The count is read before take() hands the image over.
    strokesShown_ = painter.strokes();
    return painter.take();
}

// Draws with callbacks that ignore what they are given, save that each point in window coordinates
// counts as one stroke. The lambdas capture nothing, as the slots are plain function pointers, so
// the counter reaches them through the context pointer.
int Stepper::countStrokes() {
    s_.host.makeCurrent();
    struct Counter {
        lw::DrawAccess access;
        int strokes = 0;
    } counter{};
    counter.access.context = &counter;
    counter.access.viewport = 0;
    counter.access.point = [](void *ctx, const double *, int32_t system) {
        if (system == lw::kSystemWindow) ++static_cast<Counter *>(ctx)->strokes;
    };
    counter.access.line = [](void *, const double *, const double *, int32_t) {};
    counter.access.text = [](void *, const double *, const char *, int32_t, int32_t) {};
    counter.access.setColor = [](void *, const float *) {};
    counter.access.setTexture = [](void *, int32_t, const unsigned char *) {};
    counter.access.setUVs = [](void *, const double (*)[2]) {};
    counter.access.quad = [](void *, const double *, const double *, const double *,
                             const double *, int32_t) {};
    s_.tool.draw(&counter.access);
    strokesShown_ = counter.strokes;
    return strokesShown_;
}

std::string Stepper::obj() const { return writeObj(s_.host.scene); }

Replay Stepper::result() const {
    // Works on a copy whose object, point and polygon figures are still zero, so calling this
    // again midway through a session does not add them up twice.
    Replay out = result_;
    const standin::Scene &scene = s_.host.scene;
    out.obj = writeObj(scene);
    out.objects = scene.objects.size();
    for (const standin::SceneObject &o : scene.objects) {
        out.points += o.points.size();
        out.polygons += o.polygons.size();
    }
    return out;
}

Replay replay(const SessionFile &session, const std::string &modulePath) {
    if (!isFile(modulePath)) throw InputError("no module file " + modulePath);
    Stepper stepper(modulePath, session.viewports);
    for (const Step &step : session.steps) stepper.apply(step);
    return stepper.result();
}

}  // namespace host_tool
