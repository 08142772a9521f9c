#include "tools/dravel-host/replay.h"

#include <algorithm>
#include <charconv>
#include <unordered_map>

#include "standin/session.h"
#include "standin/streams.h"
#include "tools/dravel-host/files.h"
#include "tools/dravel-host/obj.h"

namespace host_tool {
namespace {

// The host points at the middle of a pixel, so that the module's truncation gives that pixel
// back whatever the camera's rounding.
constexpr double kPixelCentre = 0.5;

// What a canvas holds: 1,000 strokes of at most 999 points. The host knows only these figures;
// which input the module kept it sees in the draw slot.
constexpr int64_t kStrokesHeld = 1000;
constexpr int64_t kPointsHeld = 999;

bool fitsInt32(double v) { return v > -2147483649.0 && v < 2147483648.0; }

std::string number(double value) {
    char text[32];
    auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

struct Pixel {
    int32_t x, y;
    bool operator==(const Pixel &) const = default;
};

class Replayer {
public:
    Replayer(const SessionFile &session, const std::string &modulePath, const ReplayHooks &hooks)
        : session_(session), modulePath_(modulePath), hooks_(hooks), s_(modulePath) {}
    ~Replayer();

    Replay run();

private:
    void step(const Step &step);
    // Makes instance the one the tool and the panel work on.
    void adopt(void *instance, const Step &step);
    void stroke(const Step &step);
    // What the canvas shows of the strokes recorded since the last checkpoint, counted into
    // result_.kept; before the strokes are let go (reset, save-load) and at the end.
    void checkpoint();

    const SessionFile &session_;
    std::string modulePath_;
    const ReplayHooks &hooks_;
    standin::Session s_;
    bool paintOn_ = false;          // as the host last set it
    bool offByLoad_ = false;        // a save-load since the last "paint" step
    std::vector<std::vector<standin::WindowPoint>> recorded_;  // since the last checkpoint
    std::unordered_map<std::string, size_t> pictureIndex_;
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
        else
            paintOn_ = step.on;
        offByLoad_ = false;
        break;
    case Step::Kind::stroke: stroke(step); break;
    case Step::Kind::reset: {
        checkpoint();
        lw::ToolEvent e = host.viewports.event(0, kPixelCentre, kPixelCentre);
        s_.tool.reset(e);
        break;
    }
    case Step::Kind::redraw: {
        auto drawn = s_.draw(step.viewport, standin::DrawMode::copyTexels);
        Picture picture{step.picture, step.viewport,
                        render(drawn->calls, host.viewports.at(step.viewport),
                               host.scene.objects)};
        drawn.reset();
        PictureInfo info{picture.name, picture.viewport, picture.image.width,
                         picture.image.height};
        auto [at, first] = pictureIndex_.emplace(step.picture, result_.pictures.size());
        if (first)
            result_.pictures.push_back(info);
        else
            result_.pictures[at->second] = info;
        if (hooks_.picture) hooks_.picture(picture);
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
        checkpoint();  // strokes are not kept with a scene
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
        paintOn_ = false;  // a reopened scene starts with painting off
        offByLoad_ = true;
        break;
    }
    }
}

void Replayer::stroke(const Step &step) {
    Kept &k = result_.kept;
    std::vector<standin::WindowPoint> points;
    for (const standin::WindowPoint &p : step.points)
        points.push_back({p.x + kPixelCentre, p.y + kPixelCentre});
    const int64_t n = static_cast<int64_t>(points.size());
    ++k.strokesGiven;
    k.pointsGiven += n;
    if (s_.stroke(step.viewport, points) == 1) {
        recorded_.push_back(std::move(points));
    } else if (!paintOn_) {
        ++k.strokesPaintOff;
        k.pointsPaintOff += n;
        if (offByLoad_) ++k.strokesPaintOffAfterLoad;
    } else if (static_cast<int64_t>(recorded_.size()) + k.strokesKept >= kStrokesHeld) {
        ++k.strokesBeyondTable;
        k.pointsBeyondTable += n;
    } else {
        ++k.strokesRefused;
        k.pointsRefused += n;
    }
}

void Replayer::checkpoint() {
    if (recorded_.empty()) return;
    // The strokes in the window system, in the order drawn: a point starts one, each line adds
    // its end.
    auto drawn = s_.draw(0, standin::DrawMode::texturePointer);
    std::vector<std::vector<Pixel>> shown;
    for (const standin::DrawCall &c : drawn->calls) {
        if (c.system != lw::kSystemWindow) continue;
        const standin::Vec3 &end = c.op == standin::DrawCall::Op::line ? c.p[1] : c.p[0];
        const Pixel pixel{static_cast<int32_t>(fitsInt32(end[0]) ? end[0] : 0),
                          static_cast<int32_t>(fitsInt32(end[1]) ? end[1] : 0)};
        if (c.op == standin::DrawCall::Op::point)
            shown.push_back({pixel});
        else if (c.op == standin::DrawCall::Op::line && !shown.empty())
            shown.back().push_back(pixel);
    }
    drawn.reset();
    Kept &k = result_.kept;
    // The strokes since the last checkpoint are the last ones shown.
    const size_t first = shown.size() > recorded_.size() ? shown.size() - recorded_.size() : 0;
    for (size_t r = 0; r < recorded_.size(); ++r) {
        const size_t index = first + r;
        const std::vector<Pixel> none;
        const std::vector<Pixel> &kept = index < shown.size() ? shown[index] : none;
        if (!kept.empty()) ++k.strokesKept;
        k.pointsKept += static_cast<int64_t>(kept.size());
        // Each point given is either the next one kept, or dropped for the one reason that fits.
        size_t j = 0;
        for (const standin::WindowPoint &p : recorded_[r]) {
            if (!fitsInt32(p.x) || !fitsInt32(p.y)) {
                ++k.pointsOutside;
                continue;
            }
            const Pixel pixel{static_cast<int32_t>(p.x), static_cast<int32_t>(p.y)};
            if (j < kept.size() && kept[j] == pixel)
                ++j;
            else if (static_cast<int64_t>(j) >= kPointsHeld)
                ++k.pointsBeyondStroke;
            else
                ++k.pointsWithinSpacing;
        }
    }
    recorded_.clear();
}

Replay Replayer::run() {
    if (hooks_.phase) hooks_.phase("start");
    if (!s_.module().ok())
        throw InputError(modulePath_ + " is not a module the host can load: the loading step \"" +
                         s_.module().status().step + "\" failed: " + s_.module().status().message);
    std::vector<standin::Viewport> viewports;
    for (const NamedViewport &v : session_.viewports) viewports.push_back(v.viewport);
    s_.host.viewports.set(viewports);
    if (!s_.start())
        throw InputError("the module " + modulePath_ +
                         " does not start a session: " + s_.status().text());
    for (size_t i = 0; i < session_.steps.size(); ++i) {
        if (hooks_.step) hooks_.step(i);
        step(session_.steps[i]);
    }
    if (hooks_.phase) hooks_.phase("finish");
    checkpoint();

    const standin::Scene &scene = s_.host.scene;
    result_.obj = writeObj(scene);
    result_.objects = scene.objects.size();
    for (const standin::SceneObject &o : scene.objects) {
        result_.meshPoints += o.points.size();
        result_.polygons += o.polygons.size();
    }
    return std::move(result_);
}

std::string withCommas(int64_t n) {
    std::string digits = std::to_string(n);
    for (int at = static_cast<int>(digits.size()) - 3; at > (n < 0 ? 1 : 0); at -= 3)
        digits.insert(static_cast<size_t>(at), ",");
    return digits;
}

std::string strokesOf(int64_t strokes, int64_t points) {
    return withCommas(strokes) + (strokes == 1 ? " stroke (" : " strokes (") + withCommas(points) +
           (points == 1 ? " point)" : " points)");
}

}  // namespace

Replay replay(const SessionFile &session, const std::string &modulePath,
              const ReplayHooks &hooks) {
    if (!isFile(modulePath)) throw InputError("no module file " + modulePath);
    if (hooks.phase) hooks.phase("load");
    return Replayer(session, modulePath, hooks).run();
}

std::vector<std::string> keptNotes(const Kept &k) {
    std::vector<std::string> notes;
    if (k.strokesBeyondTable > 0)
        notes.push_back(strokesOf(k.strokesBeyondTable, k.pointsBeyondTable) +
                        " came after the 1,000 strokes a canvas holds: the module dropped them "
                        "(a reset starts the table again)");
    if (k.pointsBeyondStroke > 0)
        notes.push_back(withCommas(k.pointsBeyondStroke) +
                        " points came after a stroke's 999th point: the module keeps 999 a stroke");
    if (k.pointsWithinSpacing > 0)
        notes.push_back(withCommas(k.pointsWithinSpacing) +
                        " points lay within the module's spacing (10 pixels) of the point kept "
                        "before them: it dropped them");
    if (k.pointsOutside > 0)
        notes.push_back(withCommas(k.pointsOutside) +
                        " points lay outside the window range a stroke holds (32-bit pixels): "
                        "the module dropped them");
    if (k.strokesPaintOff > 0)
        notes.push_back(
            strokesOf(k.strokesPaintOff, k.pointsPaintOff) +
            " were drawn while painting was off and record nothing" +
            (k.strokesPaintOffAfterLoad > 0
                 ? "; " + withCommas(k.strokesPaintOffAfterLoad) +
                       " of them after a save-load (a reopened scene starts with \"Paint\" off)"
                 : ""));
    if (k.strokesRefused > 0)
        notes.push_back(strokesOf(k.strokesRefused, k.pointsRefused) +
                        " were refused by the module although painting was on");
    return notes;
}

}  // namespace host_tool
