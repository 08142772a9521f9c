// The module descriptor: the one record the host reads to find everything else.
#include "canvas/canvas.h"
#include "export/export.h"
#include "host/interface.h"
#include "module/servers.h"
#include "module/visibility.h"
#include "panel/panel.h"
#include "tool/tool.h"

namespace {

constexpr ServerList kServers =
    MakeServerList(CanvasActivate, ToolActivate, PanelActivate, HelperActivate);

}  // namespace

extern "C" {
DRAVEL_EXPORT extern const lw::Descriptor _mod_descrip;
constinit const lw::Descriptor _mod_descrip = lw::MakeDescriptor(Startup, Shutdown, kServers.rows);
}
