// A module in form only: the descriptor the host reads first, right in every word, and a server
// list that is nothing but its null row. Built with the module's own flags, so that its exports
// and imports are a module's; for the test that every conformance group fails on it.
#include "host/interface.h"
#include "module/servers.h"
#include "module/visibility.h"

namespace {

constexpr lw::ServerEntry kNoServers[] = {{}};

}  // namespace

extern "C" {
DRAVEL_EXPORT extern const lw::Descriptor _mod_descrip;
constinit const lw::Descriptor _mod_descrip = lw::MakeDescriptor(Startup, Shutdown, kNoServers);
}
