// The control panel "DravelOut": the "Paint" check box and the "Freeze Frame" button.
#pragma once

#include <stdint.h>

#include "host/interface.h"

// host: when it needs the "MasterInterface" server for a canvas instance; version 4 only
extern "C" int32_t PanelActivate(int32_t version, lw::HostLookup *lookup, void *local,
                                 void *serverData);
