// A failing random session cut down and written as a failure session file: the few host calls
// that still fail the same check, which `dravel-host run FILE` plays again.
#pragma once

#include <string>
#include <vector>

#include "standin/module_file.h"
#include "standin/viewports.h"
#include "tools/sessions/host_calls.h"
#include "tools/sessions/settings.h"

namespace sessions {

// How the line for the report begins when the session was written.
inline constexpr char kFailureSessionNote[] = "failure session: ";

// Plays the calls again to find the failure, cuts them down within settings.shrinkSeconds and
// writes settings.failurePath. Returns a line for the report: what was cut, and how to replay.
std::string saveFailureSession(const Settings &settings, const standin::ModuleFile &module,
                               const std::vector<standin::Viewport> &viewports,
                               std::vector<HostCall> calls);

}  // namespace sessions
