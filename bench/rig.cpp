#include "bench/rig.h"

#include <cmath>

#include "bench/floors.h"
#include "standin/session.h"

namespace bench {

// The bench knows the canvas as a host does, by the capacities the module publishes, not by its
// record. What create cannot do without is room for the stroke tables (both coordinates of every
// point slot and a count per stroke) and for one bitmap layer, zero-filled; the module's own
// two blocks hold a few fields more, well within the same pages.
size_t recordBytes() {
    return sizeof(StrokeTable::x) + sizeof(StrokeTable::y) + sizeof(StrokeTable::pointCount);
}
size_t bitmapBlockBytes() {
    return size_t{dravel::kBitmapSize} * dravel::kBitmapSize * dravel::kTexelBytes;
}

Stroke diagonal(double x, double y, int32_t count) {
    Stroke stroke;
    stroke.reserve(count);
    // Pixel centres, so that the projection's rounding never moves a point across a pixel.
    for (int32_t k = 0; k < count; ++k)
        stroke.push_back({x + 0.5 + kStep * k, y + 0.5 + kStep * k});
    return stroke;
}

std::vector<Stroke> canvasOf(int32_t strokes, int32_t points) {
    std::vector<Stroke> all;
    all.reserve(strokes);
    for (int32_t s = 0; s < strokes; ++s)
        all.push_back(diagonal(7.0 * (s % 40), 5.0 * (s / 40), points));
    return all;
}

Rig::Rig(const std::string &modulePath)
    : module(standin::sharedModule(modulePath)), handler(module, dravel::kServerName),
      tool(module, dravel::kServerName), panel(module, dravel::kServerName) {
    // A million points go through the viewport service while canvases are filled: keeping a
    // record of each call would cost more than the calls.
    host.viewports.recording = false;
    host.recordCommands = false;
    host.attach(&module);
    if (!module.ok()) {
        status_ = module.status().text();
        return;
    }
    standin::Activation canvas = handler.activate();
    standin::Activation viewport = tool.activate(nullptr);
    if (!canvas.ok())
        status_ = canvas.status.text();
    else if (!viewport.ok())
        status_ = viewport.status.text();
}

void *Rig::paintedCanvas() {
    void *instance = handler.create();
    if (!instance) return nullptr;
    if (!panel.activate(instance).ok()) return nullptr;
    standin::HostControl *paint = host.panels.control(dravel::kPanelTitle, dravel::kPaintLabel);
    standin::HostControl *freeze = host.panels.control(dravel::kPanelTitle, dravel::kFreezeLabel);
    if (!paint || !freeze) return nullptr;
    host.panels.change(paint, 1);
    freezeButtons_.push_back({instance, freeze});
    return instance;
}

void Rig::record(void *instance, const std::vector<Stroke> &strokes) {
    tool.local.instance = instance;
    for (const Stroke &stroke : strokes) {
        if (stroke.empty()) continue;
        tool.down(event(stroke.front()));
        for (size_t i = 1; i < stroke.size(); ++i) tool.move(event(stroke[i]));
        tool.up(event(stroke.back()));
    }
}

void Rig::fill(StrokeTable *table, const std::vector<Stroke> &strokes) const {
    table->strokeCount = static_cast<int32_t>(strokes.size());
    for (size_t s = 0; s < strokes.size(); ++s) {
        table->pointCount[s] = static_cast<int32_t>(strokes[s].size());
        for (size_t p = 0; p < strokes[s].size(); ++p) {
            table->x[s][p] = static_cast<int32_t>(std::trunc(strokes[s][p].x));
            table->y[s][p] = static_cast<int32_t>(std::trunc(strokes[s][p].y));
        }
    }
}

standin::HostControl *Rig::freezeButton(void *instance) const {
    for (const auto &[canvas, button] : freezeButtons_)
        if (canvas == instance) return button;
    return nullptr;
}

lw::ToolEvent Rig::event(const standin::WindowPoint &at) const {
    return host.viewports.event(0, at);
}

const standin::ModuleFile &Rig::floorHelper() {
    if (!floorHelper_)
        floorHelper_ = std::make_unique<standin::ModuleFile>(floorHelperDescriptor());
    return *floorHelper_;
}

lw::CommandFunction *Rig::command() const {
    return reinterpret_cast<lw::CommandFunction *>(host.service(lw::kCommandName));
}

const lw::ViewportInfo *Rig::viewports() const {
    return static_cast<const lw::ViewportInfo *>(host.service(lw::kViewportInfoName));
}

}  // namespace bench
