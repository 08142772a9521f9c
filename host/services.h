// The host services the module calls, looked up by name when their server activates.
#pragma once

#include "host/interface.h"

// Handles are stored as the lookup returns them, overwritten on every activation of the server
// that looks them up, and never released. A handle may be null: each caller decides what it does
// without its service.
struct HostServices {
    lw::InterfaceInfo *interfaceInfo;      // canvas activation
    lw::SceneInfo *sceneInfo;              // canvas activation
    lw::PanelServices *panelServices;      // panel activation
    lw::CommandFunction *commandFunction;  // panel activation
    lw::ViewportInfo *viewportInfo;        // tool activation
};

extern HostServices gHost;

// Every lookup the module makes: mode 0, result stored as it comes.
template <typename T>
inline T *LookUp(lw::HostLookup *lookup, const char *name) {
    return reinterpret_cast<T *>(lookup(name, 0));
}
