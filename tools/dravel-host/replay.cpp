#include "tools/dravel-host/replay.h"

#include <algorithm>
#include <charconv>

#include "standin/session.h"
#include "standin/streams.h"
#include "tools/dravel-host/files.h"
#include "tools/dravel-host/obj.h"

namespace host_tool {
namespace {

// The host points at the middle of a pixel, so that the module's truncation gives that pixel
// back whatever the camera's rounding.
constexpr double kPixelCentre = 0.5;

std::string number(double value) {
    char text[32];
    auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

class Replayer {
public:
    Replayer(const SessionFile &session, const std::string &modulePath)
        : session_(session), modulePath_(modulePath), s_(modulePath) {}
    ~Replayer();

    Replay run();

private:
    void step(const Step &step);
    // Makes instance the one the tool and the panel work on.
    void adopt(void *instance, const Step &step);

    const SessionFile &session_;
    std::string modulePath_;
    standin::Session s_;
    std::vector<void *> earlier_;  // canvases the session moved on from, destroyed at the end
    Replay result_;
};

Replayer::~Replayer() {
    s_.host.makeCurrent();
    for (void *instance : earlier_) s_.handler.destroy(instance);
}

void Replayer::adopt(void *instance, const Step &step) {
    for (const standin::Activation &a : {s_.tool.activate(instance), s_.panel.activate(instance)})
        if (!a.ok())
            throw InputError(step.where + ": the module " + modulePath_ +
                             " failed: " + a.status.text());
    s_.instance = instance;
}

void Replayer::step(const Step &step) {
    standin::Host &host = s_.host;
    switch (step.kind) {
    case Step::Kind::paint:
        if (!s_.setPaint(step.on))
            result_.notes.push_back(step.where + ": the module built no \"Paint\" check box");
        break;
    case Step::Kind::stroke: {
        std::vector<standin::WindowPoint> points;
        for (const standin::WindowPoint &p : step.points)
            points.push_back({p.x + kPixelCentre, p.y + kPixelCentre});
        if (s_.stroke(step.viewport, points) == 1) ++result_.strokesRecorded;
        break;
    }
    case Step::Kind::reset: {
        lw::ToolEvent e = host.viewports.event(0, kPixelCentre, kPixelCentre);
        s_.tool.reset(e);
        break;
    }
    case Step::Kind::redraw: {
        auto drawn = s_.draw(step.viewport, standin::DrawMode::copyTexels);
        Picture picture{step.picture, step.viewport,
                        render(drawn->calls, host.viewports.at(step.viewport),
                               host.scene.objects)};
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
    case Step::Kind::time:
        host.interfaceInfo.currentTime = step.seconds;
        s_.handler.event(s_.instance);
        break;
    case Step::Kind::copy: {
        void *copy = s_.handler.create();
        if (!copy) throw InputError(step.where + ": the module's create returned null");
        s_.handler.copy(copy, s_.instance);
        earlier_.push_back(s_.instance);
        adopt(copy, step);
        break;
    }
    case Step::Kind::saveLoad: {
        standin::SaveSink saved;
        s_.handler.save(s_.instance, saved);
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
        earlier_.push_back(s_.instance);
        adopt(loaded, step);
        break;
    }
    }
}

Replay Replayer::run() {
    if (!s_.module().ok())
        throw InputError(modulePath_ + " is not a module the host can load: the loading step \"" +
                         s_.module().status().step + "\" failed: " + s_.module().status().message);
    std::vector<standin::Viewport> viewports;
    for (const NamedViewport &v : session_.viewports) viewports.push_back(v.viewport);
    s_.host.viewports.set(viewports);
    if (!s_.start())
        throw InputError("the module " + modulePath_ +
                         " does not start a session: " + s_.status().text());
    for (const Step &s : session_.steps) step(s);

    const standin::Scene &scene = s_.host.scene;
    result_.obj = writeObj(scene);
    result_.objects = scene.objects.size();
    for (const standin::SceneObject &o : scene.objects) {
        result_.points += o.points.size();
        result_.polygons += o.polygons.size();
    }
    return std::move(result_);
}

}  // namespace

Replay replay(const SessionFile &session, const std::string &modulePath) {
    if (!isFile(modulePath)) throw InputError("no module file " + modulePath);
    return Replayer(session, modulePath).run();
}

}  // namespace host_tool
