/*
 * Takes the host and a module through a round of canvas, tool and panel. start stops at the first
 * stage that fails and keeps its status; the instance it creates is the one the tool and panel are
 * activated for and the destructor destroys. setPaint and pressFreeze find their controls by panel
 * title and label, while stroke and draw call the tool's slots directly and so need a start that
 * succeeded.
 */
#include "standin/session.h"

namespace standin {

Session::Session(const std::string &modulePath)
    : owned_(std::make_unique<ModuleFile>(modulePath)), module_(owned_.get()),
      status_(module_->status()), handler(*module_, dravel::kServerName),
      tool(*module_, dravel::kServerName), panel(*module_, dravel::kServerName) {
    host.attach(module_);
}

Session::Session(const ModuleFile &module)
    : module_(&module), status_(module.status()), handler(module, dravel::kServerName),
      tool(module, dravel::kServerName), panel(module, dravel::kServerName) {
    host.attach(module_);
}

Session::~Session() {
    if (instance) {
        // A host built after this one would be current by now; lookups made during destroy must
        // reach the session's own host.
        host.makeCurrent();
        handler.destroy(instance);
    }
}

bool Session::start() {
    if (!status_.ok()) return false;
    host.makeCurrent();
    Activation canvas = handler.activate();
    if (!canvas.ok()) {
        status_ = canvas.status;
        return false;
    }
    instance = handler.create();
    if (!instance) {
        status_ = {kStepActivate, "create returned null"};
        return false;
    }
    // Both activations run while the list is built, so the panel is activated even when the tool
    // fails, and the tool's status is the one reported.
    for (const Activation &a : {tool.activate(instance), panel.activate(instance)}) {
        if (!a.ok()) {
            status_ = a.status;
            return false;
        }
    }
    return true;
}

bool Session::setPaint(bool on) {
    HostControl *paint = host.panels.control(dravel::kPanelTitle, dravel::kPaintLabel);
    if (!paint) return false;
    host.panels.change(paint, on ? 1 : 0);
    return true;
}

bool Session::pressFreeze() {
    HostControl *freeze = host.panels.control(dravel::kPanelTitle, dravel::kFreezeLabel);
    if (!freeze) return false;
    host.panels.press(freeze);
    return true;
}

int32_t Session::stroke(int viewport, const std::vector<WindowPoint> &points) {
    if (points.empty()) return 0;
    int32_t started = tool.down(host.viewports.event(viewport, points.front()));
    for (size_t i = 1; i < points.size(); ++i) tool.move(host.viewports.event(viewport, points[i]));
    tool.up(host.viewports.event(viewport, points.back()));
    return started;
}

std::unique_ptr<DrawRecorder> Session::draw(int viewport, DrawMode mode) {
    auto recorder = std::make_unique<DrawRecorder>(viewport, mode);
    tool.draw(recorder->access());
    return recorder;
}

}  // namespace standin
