// The stand-in host: the global lookup function and the five services behind it, with the knobs
// tests turn (withhold or replace a service, record every lookup, fail calls on a countdown).
// Tests, dravel-host and the benchmarks make one Host, load the module, and activate servers with
// Host::lookup() (see servers.h, or standin::Session for the whole round).
//
// The interface's callbacks carry no context, so the library keeps one current host per process:
// a Host becomes current when it is made (or by makeCurrent), and every lookup, viewport, panel,
// command and mesh-edit call goes to the current host. One Host is current at a time. The module
// keeps the service handles it looked up, so drive a module with the host whose lookups it used:
// after making another host current, activate the servers again.
#pragma once

#include <stdint.h>

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/interface.h"
#include "standin/countdown.h"
#include "standin/module_file.h"
#include "standin/panels.h"
#include "standin/scene.h"
#include "standin/viewports.h"

namespace standin {

struct LookupCall {
    std::string name;  // "" for a null name
    int32_t mode;
    void *result;
};

struct CommandCall {
    std::string line;
    int32_t result;  // 1 ran, 0 refused
};

class Host {
public:
    Host();
    ~Host();
    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;

    void makeCurrent() { current_ = this; }
    static Host *current() { return current_; }
    // The global lookup handed to every activation.
    static lw::HostLookup *lookup() { return &lookupEntry; }

    // What a lookup of name would return now, without recording it.
    void *service(const std::string &name) const;

    // Knobs. A withheld service looks up as null; a served one returns the given handle in place
    // of the built-in (another version of a record, a broken one, or a name the host lacks).
    void withhold(const std::string &name) { withheld_.insert(name); }
    void serve(const std::string &name, void *handle) { served_[name] = handle; }
    void restore(const std::string &name);
    std::vector<LookupCall> lookups;

    // "LW Interface Info 7" and "LW Scene Info 9": set their fields directly.
    lw::InterfaceInfo interfaceInfo{};
    lw::SceneInfo sceneInfo{};
    void setSceneName(const std::string &name);

    Viewports viewports;  // "LW Viewport Info 5"
    Panels panels;        // "LWPanelServices 2"
    Scene scene;

    // "LW Command Interface". The module whose CommandSequence servers "ModCommand_" runs.
    void attach(const ModuleFile *module) { module_ = module; }
    const ModuleFile *module() const { return module_; }
    // Runs a line as the module's call would, recorded and all.
    int32_t command(const std::string &line);
    // Activates a CommandSequence server with a record whose edits go to the current object.
    Activation runCommandServer(const std::string &name, int32_t version = lw::kClassVersion,
                                const std::string &argument = "");
    std::vector<CommandCall> commands;
    Countdown failCommand;  // the line is refused without running
    bool recordCommands = true;

private:
    static void *lookupEntry(const char *serviceName, int32_t mode);
    static int32_t commandEntry(const char *line);
    int32_t execute(std::string_view line);

    static inline Host *current_ = nullptr;

    std::set<std::string> withheld_;
    std::map<std::string, void *> served_;
    std::string sceneName_;
    const ModuleFile *module_ = nullptr;
};

}  // namespace standin
