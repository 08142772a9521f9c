// The session file written back: what `serve` records, in the form `run` reads.
#include <nlohmann/json.hpp>

#include "tools/dravel-host/session/session_file.h"
#include "tools/json/camera_words.h"

namespace host_tool {
namespace {

using json = nlohmann::ordered_json;

// Builds a session's text from ordered JSON objects, whose keys come out in the order they are
// added. writeSession lays out the outer object by hand and puts each viewport from viewportJson
// and each step from stepText on its own line. stepText opens a step with "do", then addStepKeys
// adds the keys its kind needs. cameraJson serves both viewports and camera steps, and no state is
// kept between calls.
json vec3(const standin::Vec3 &v) { return json::array({v[0], v[1], v[2]}); }

json point(const standin::WindowPoint &p) { return json::array({p.x, p.y}); }

// The step's keys after its "do", which says its kind.
void addStepKeys(json &out, const Step &step, const std::vector<NamedViewport> &viewports) {
    // Looked up for every kind, even those that don't write it: a paint step keeps the default 0,
    // so with an empty list at() throws std::out_of_range here.
    const std::string viewport = viewports.at(step.viewport).name;
    switch (step.kind) {
    case Step::Kind::paint: out["on"] = step.on; break;
    case Step::Kind::stroke: {
        json points = json::array();
        for (const standin::WindowPoint &p : step.points) points.push_back(point(p));
        out["viewport"] = viewport;
        out["points"] = points;
        // A missing "up" means true, so only an unfinished drag carries the key.
        if (!step.up) out["up"] = false;
        break;
    }
    case Step::Kind::redraw:
        out["viewport"] = viewport;
        out["picture"] = step.picture;
        break;
    case Step::Kind::time: out["seconds"] = step.seconds; break;
    case Step::Kind::camera:
        out["viewport"] = viewport;
        out["camera"] = cameraJson(step.camera);
        break;
    case Step::Kind::resize:
        out["viewport"] = viewport;
        out["width"] = step.width;
        out["height"] = step.height;
        break;
    case Step::Kind::control:
        out["label"] = step.label;
        // -1 stands for no index given; 0 is a real place in the panel and is written.
        if (step.index >= 0) out["index"] = step.index;
        // The flag, not the number, decides: a box being unticked has value 0 and must still
        // differ from a button press.
        if (step.hasValue) out["value"] = step.value;
        break;
    case Step::Kind::pointer:
        out["viewport"] = viewport;
        out["action"] = pointerName(step.action);
        out["x"] = step.points.at(0).x;
        out["y"] = step.points.at(0).y;
        break;
    case Step::Kind::reset:
    case Step::Kind::freeze:
    case Step::Kind::copy:
    case Step::Kind::saveLoad: break;
    }
}

std::string dumped(const json &value) {
    // Indent -1 keeps the value on one line, line breaks inside strings being escaped. Bytes that
    // are not valid UTF-8 become U+FFFD, where the default handler would throw.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::string stepText(const Step &step, const std::vector<NamedViewport> &viewports) {
    json out = {{"do", kindName(step.kind)}};
    addStepKeys(out, step, viewports);
    return dumped(out);
}

json cameraJson(const standin::Camera &camera) {
    const bool perspective = camera.kind == standin::Camera::Kind::perspective;
    json out = {{"kind", json_fields::cameraKindName(camera.kind)},
                {"eye", vec3(camera.eye)},
                {"target", vec3(camera.target)},
                {"up", vec3(camera.up)}};
    if (perspective)
        out["fov"] = camera.fovY;
    else
        out["height"] = camera.viewHeight;
    out["near"] = camera.nearPlane;
    out["far"] = camera.farPlane;
    return out;
}

json viewportJson(const NamedViewport &v) {
    return {{"name", v.name},
            {"width", v.viewport.width},
            {"height", v.viewport.height},
            {"camera", cameraJson(v.viewport.camera)}};
}

std::string writeSession(const SessionFile &session) {
    // nlohmann writes each double with the fewest digits that read back to the same double.
    std::string text = "{\n";
    if (!session.description.empty())
        text += "  \"description\": " + dumped(session.description) + ",\n";
    text += "  \"viewports\": [";
    for (size_t i = 0; i < session.viewports.size(); ++i)
        text += (i ? ",\n    " : "\n    ") + dumped(viewportJson(session.viewports[i]));
    text += "\n  ],\n  \"steps\": ";
    // With no steps the list closes at once as "steps": [], since the opening bracket otherwise
    // comes with the first step.
    if (session.steps.empty()) return text + "[]\n}\n";
    for (size_t i = 0; i < session.steps.size(); ++i)
        text += (i ? ",\n    " : "[\n    ") + stepText(session.steps[i], session.viewports);
    return text + "\n  ]\n}\n";
}

}  // namespace host_tool
