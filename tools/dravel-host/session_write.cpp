// The session file written back: what `serve` records, in the form `run` reads.
#include <nlohmann/json.hpp>

#include "tools/dravel-host/session_file.h"

namespace host_tool {
namespace {

using json = nlohmann::ordered_json;

// Turns a session into JSON text in three pieces that must be joined in order: sessionHead up to
// the opened "steps" list, one stepText per step with separators between them, then sessionTail to
// close the list and the object. writeSession joins them for a whole session. stepJson builds each
// step's object, naming its viewport from the list passed in, and cameraJson is shared by steps
// and viewports. Keys keep the order they are listed in.
json vec3(const standin::Vec3 &v) { return json::array({v[0], v[1], v[2]}); }

json point(const standin::WindowPoint &p) { return json::array({p.x, p.y}); }

const char *pointerName(Step::Pointer action) {
    switch (action) {
    case Step::Pointer::down: return "down";
    case Step::Pointer::move: return "move";
    case Step::Pointer::up: return "up";
    }
    // Reached only by a value outside the enum.
    return "";
}

json stepJson(const Step &step, const std::vector<NamedViewport> &viewports) {
    // Runs before the kind is known, so step.viewport must be a valid index for a reset or a copy
    // too; at() throws std::out_of_range otherwise.
    const std::string viewport = viewports.at(step.viewport).name;
    switch (step.kind) {
    case Step::Kind::paint: return {{"do", "paint"}, {"on", step.on}};
    case Step::Kind::stroke: {
        json points = json::array();
        for (const standin::WindowPoint &p : step.points) points.push_back(point(p));
        json out = {{"do", "stroke"}, {"viewport", viewport}, {"points", points}};
        if (!step.up) out["up"] = false;
        return out;
    }
    case Step::Kind::reset: return {{"do", "reset"}};
    case Step::Kind::redraw:
        return {{"do", "redraw"}, {"viewport", viewport}, {"picture", step.picture}};
    case Step::Kind::freeze: return {{"do", "freeze"}};
    case Step::Kind::time: return {{"do", "time"}, {"seconds", step.seconds}};
    case Step::Kind::copy: return {{"do", "copy"}};
    case Step::Kind::saveLoad: return {{"do", "save-load"}};
    case Step::Kind::camera:
        return {{"do", "camera"}, {"viewport", viewport}, {"camera", cameraJson(step.camera)}};
    case Step::Kind::resize:
        return {{"do", "resize"},
                {"viewport", viewport},
                {"width", step.width},
                {"height", step.height}};
    case Step::Kind::control: {
        json out = {{"do", "control"}, {"label", step.label}};
        // A negative index means none was given, so the label alone picks the control.
        if (step.index >= 0) out["index"] = step.index;
        // Without "value" the step is a button press, so a 0 has to be written when hasValue is
        // set.
        if (step.hasValue) out["value"] = step.value;
        return out;
    }
    case Step::Kind::pointer:
        return {{"do", "pointer"},
                {"viewport", viewport},
                {"action", pointerName(step.action)},
                {"x", step.points.at(0).x},
                {"y", step.points.at(0).y}};
    }
    return {};
}

}  // namespace

json cameraJson(const standin::Camera &camera) {
    const bool perspective = camera.kind == standin::Camera::Kind::perspective;
    json out = {{"kind", perspective ? "perspective" : "orthographic"},
                {"eye", vec3(camera.eye)},
                {"target", vec3(camera.target)},
                {"up", vec3(camera.up)}};
    // The kind decides which size key is written: a perspective camera has "fov", an orthographic
    // one "height", never both.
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

// Ends inside the open "steps" list, on a new line indented for the first step. It does not look
// at session.steps, so the caller has to deal with an empty list.
std::string sessionHead(const SessionFile &session) {
    // nlohmann writes each double with the fewest digits that read back to the same double.
    std::string text = "{\n";
    if (!session.description.empty())
        text += "  \"description\": " +
                json(session.description).dump(-1, ' ', false, json::error_handler_t::replace) +
                ",\n";
    text += "  \"viewports\": [";
    for (size_t i = 0; i < session.viewports.size(); ++i) {
        text +=
            (i ? ",\n    " : "\n    ") +
            viewportJson(session.viewports[i]).dump(-1, ' ', false, json::error_handler_t::replace);
    }
    return text + "\n  ],\n  \"steps\": [\n    ";
}

std::string stepText(const Step &step, const std::vector<NamedViewport> &viewports) {
    return stepJson(step, viewports).dump(-1, ' ', false, json::error_handler_t::replace);
}

// After steps, the bracket goes on its own line. With none, it follows directly on whatever the
// head ended with.
std::string sessionTail(bool anySteps) { return anySteps ? "\n  ]\n}\n" : "]\n}\n"; }

std::string writeSession(const SessionFile &session) {
    std::string text = sessionHead(session);
    // The 5 characters are the line break and four spaces that end sessionHead's text, so "[" is
    // left for the tail's "]" to follow. The two must change together.
    if (session.steps.empty()) text.resize(text.size() - 5);  // "[]" on one line
    // The separator goes before each step but the first, as JSON allows no trailing comma.
    for (size_t i = 0; i < session.steps.size(); ++i)
        text += (i ? kStepSeparator : "") + stepText(session.steps[i], session.viewports);
    return text + sessionTail(!session.steps.empty());
}

}  // namespace host_tool
