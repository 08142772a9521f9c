// What the HTTP and live-channel targets share: a server's session on the native module with two
// small viewports (so that a picture costs little), made once and started again for each input,
// and the checks made of it once the input is through.
#pragma once

#include <memory>
#include <string>

#include "tools/dravel-host/commands/serve.h"

namespace fuzz {

// Loads the module for the whole run: each session loads and starts it again, and were it
// unloaded in between, libFuzzer's counters of its code would go with it. LLVMFuzzerInitialize's.
void keepModuleLoaded();

// The one server's session of the run, back at its start with a new journal.
host_tool::Live &freshLive();

// Every answer that says it is JSON is; and the journal reads back as the session the server
// holds, so that a replay of it gives what the page showed.
void checkJson(const std::string &text, const std::string &what);
void checkJournal(const host_tool::Live &live);

}  // namespace fuzz
