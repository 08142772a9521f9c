// The module descriptor: the one record the host reads to find everything else.
#include <stdint.h>

#include "canvas/canvas.h"
#include "export/export.h"
#include "host/interface.h"
#include "module/export.h"
#include "module/names.h"
#include "panel/panel.h"
#include "tool/tool.h"

namespace {

// Any non-zero value tells the host start-up went well; there is nothing to set up.
constexpr uintptr_t kStartupToken = 4;

// host: once after loading, before the first activation
void *Startup(void) { return reinterpret_cast<void *>(kStartupToken); }

// host: once before unloading; nothing was acquired, so nothing is released
void Shutdown(void *) {}

// The host walks this list up to the null row; the order is the order it lists the servers in.
const lw::ServerEntry kServers[] = {
    {lw::kHandlerClass, dravel::kServerName, CanvasActivate, nullptr},
    {lw::kToolClass, dravel::kServerName, ToolActivate, nullptr},
    {lw::kInterfaceClass, dravel::kServerName, PanelActivate, nullptr},
    {lw::kCommandClass, dravel::kHelperName, HelperActivate, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

extern "C" {
DRAVEL_EXPORT extern const lw::Descriptor _mod_descrip;
const lw::Descriptor _mod_descrip = {
    lw::kDescriptorSync,     // sync
    lw::kDescriptorVersion,  // version
    lw::kDescriptorMachine,  // machine
#if UINTPTR_MAX > 0xFFFFFFFFu
    0,  // pad
#endif
    Startup,   // startup
    Shutdown,  // shutdown
    kServers,  // servers
};
}
