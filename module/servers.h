// The module's server list and its start-up and shut-down, shared by the descriptor and by the
// test builds that wrap one of its servers (tools/tests/broken_module.cpp).
#pragma once

#include <stdint.h>

#include "host/interface.h"
#include "module/names.h"

// Any non-zero value tells the host start-up went well; there is nothing to set up.
constexpr uintptr_t kStartupToken = 4;

// host: once after loading, before the first activation
inline void *Startup(void) { return reinterpret_cast<void *>(kStartupToken); }

// host: once before unloading; nothing was acquired, so nothing is released
inline void Shutdown(void *) {}

constexpr int32_t kServerCount = 4;

// The list the host walks up to the null row, in the order it lists the servers in.
struct ServerList {
    lw::ServerEntry rows[kServerCount + 1];
};

// The list with the activation of each server given.
constexpr ServerList MakeServerList(lw::Activate *canvas, lw::Activate *tool, lw::Activate *panel,
                                    lw::Activate *helper) {
    return {{
        {.className = lw::kHandlerClass,
         .name = dravel::kServerName,
         .activate = canvas,
         .reserved = nullptr},
        {.className = lw::kToolClass,
         .name = dravel::kServerName,
         .activate = tool,
         .reserved = nullptr},
        {.className = lw::kInterfaceClass,
         .name = dravel::kServerName,
         .activate = panel,
         .reserved = nullptr},
        {.className = lw::kCommandClass,
         .name = dravel::kHelperName,
         .activate = helper,
         .reserved = nullptr},
        {},  // the null row: four nulls
    }};
}
