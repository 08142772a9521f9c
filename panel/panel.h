// The control panel "DravelOut": the "Paint" check box and the "Freeze Frame" button.
#pragma once

#include <stdint.h>

#include "host/interface.h"

// host: when it needs the "MasterInterface" server for a canvas instance; version 4 only
extern "C" int32_t PanelActivate(int32_t version, lw::HostLookup *lookup, void *local,
                                 void *serverData);

// Builds and opens the panel bound to instance; always null, since the module opens the panel
// itself and hands the host none.
void *BuildPanel(void *instance);

// host: when the user changes a "Paint" check box; userData is the box's canvas instance
void PaintEvent(lw::Control *control, void *userData);
