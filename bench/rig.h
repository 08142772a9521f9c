// The benchmarks' host: the real module file loaded into the stand-in host, its servers
// activated, and the canvases and stroke tables that the module's runs and their floors share.
//
// Everything the module does is reached through the binary interface, as the host reaches it;
// the floors (floors.h) make the same host calls from plain loops over StrokeTable, which holds
// the window points that were fed to the module, in the canvas's own layout.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "host/interface.h"
#include "module/names.h"
#include "standin/host.h"
#include "standin/module_file.h"
#include "standin/panels.h"
#include "standin/points.h"
#include "standin/servers.h"

namespace bench {

using dravel::kMaxStrokePoints;  // the most points a stroke takes
using dravel::kMaxStrokes;       // strokes a canvas holds
using dravel::kPointSlots;       // point slots per stroke
// A stored point lies more than 10 whole pixels from the last one on both axes.
constexpr double kStep = 11.0;

// What the allocation floors allocate in place of the module's two create-time blocks, the canvas
// record and its bitmap block: the stroke tables and the texels that those must hold.
size_t recordBytes();
size_t bitmapBlockBytes();

// One stroke as the pointer draws it: window points, the first at the press.
using Stroke = std::vector<standin::WindowPoint>;

// A stroke of count points running down and right by kStep from (x, y), so every move stores.
Stroke diagonal(double x, double y, int32_t count);
// strokes strokes of points points each, spread over the window.
std::vector<Stroke> canvasOf(int32_t strokes, int32_t points);

// The window points of recorded strokes, truncated as the module stores them, in the same
// layout as a canvas's vector layer; the floors read them from here.
struct StrokeTable {
    int32_t x[kMaxStrokes][kPointSlots];
    int32_t y[kMaxStrokes][kPointSlots];
    int32_t pointCount[kMaxStrokes];
    int32_t strokeCount;
};

class Rig {
public:
    explicit Rig(const std::string &modulePath);
    Rig(const Rig &) = delete;
    Rig &operator=(const Rig &) = delete;

    bool ok() const { return status_.empty(); }
    const std::string &status() const { return status_; }

    // A canvas with its panel built and "Paint" ticked, ready for strokes.
    void *paintedCanvas();
    // Through the tool's pointer slots: a press at the first point, a move for each further one,
    // a release. The tool works on instance from then on.
    void record(void *instance, const std::vector<Stroke> &strokes);
    void fill(StrokeTable *table, const std::vector<Stroke> &strokes) const;
    // The "Freeze Frame" button of the panel built for instance.
    standin::HostControl *freezeButton(void *instance) const;

    lw::ToolEvent event(const standin::WindowPoint &at) const;

    // The floors' own helper server, to attach the host to while a floor freezes.
    const standin::ModuleFile &floorHelper();

    // The host's own handles, fetched by name as the module fetches them.
    lw::CommandFunction *command() const;
    const lw::ViewportInfo *viewports() const;

    standin::Host host;
    const standin::ModuleFile &module;
    standin::HandlerServer handler;
    standin::ToolServer tool;
    standin::InterfaceServer panel;

private:
    std::string status_;
    std::unique_ptr<standin::ModuleFile> floorHelper_;
    std::vector<std::pair<void *, standin::HostControl *>> freezeButtons_;
};

}  // namespace bench
