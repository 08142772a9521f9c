// A built module file loaded the way the host loads it: open the library, find `_mod_descrip`,
// check the descriptor, walk the server list, call start-up, and later activate servers by class
// and name. Each step that fails is named with the reason, so a broken build says where it broke.
//
// Used by standin::Host (to run CommandSequence servers for "ModCommand_" lines), by the server
// helpers of servers.h, by dravel-host's validate command and by every test that loads the module.
// A test may load the file afresh (a ModuleFile of its own; the library is unloaded when the last
// ModuleFile of that file goes) or share one load per process (sharedModule).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "host/interface.h"

namespace standin {

// The steps of the ladder, in the order they run.
inline constexpr const char kStepOpen[] = "open";
inline constexpr const char kStepFind[] = "find";
inline constexpr const char kStepCheck[] = "check";
inline constexpr const char kStepServers[] = "servers";
inline constexpr const char kStepStartup[] = "startup";
inline constexpr const char kStepActivate[] = "activate";

inline constexpr const char kDescriptorSymbol[] = "_mod_descrip";

// A server list with no end entry among this many is reported as broken, not walked further.
constexpr int kMaxServers = 64;

// Where a step failed and why; an empty step means every step so far succeeded.
struct Status {
    std::string step;
    std::string message;

    bool ok() const { return step.empty(); }
    std::string text() const;  // "step: message", or "ok"
};

struct Server {
    std::string className;
    std::string name;
    lw::Activate *activate;
};

// The result code of an activation that never ran because the module has no such server.
constexpr int32_t kNoServer = -1;

struct Activation {
    Status status;             // step "activate" when the server is missing or did not return 0
    int32_t code = kNoServer;  // what the activation function returned
    bool ok() const { return status.ok(); }
};

// The "check" and "servers" steps for a descriptor already in memory: fills servers with the
// entries before the all-null one.
Status inspectDescriptor(const lw::Descriptor *descriptor, std::vector<Server> *servers);

// The path handed to the system loader: on Windows a unix path becomes a Z: path with
// backslashes (so Wine finds it); natively a bare file name gets "./" (dlopen would search).
std::string loaderPath(const std::string &path);

class ModuleFile {
public:
    // Runs the ladder up to and including start-up; status() tells where it stopped.
    explicit ModuleFile(const std::string &path);
    // A module that lives in this process (a fake for tests): the ladder from "check" on.
    explicit ModuleFile(const lw::Descriptor *descriptor);
    // Calls shut-down with start-up's value if start-up ran, then releases the library.
    ~ModuleFile();

    ModuleFile(const ModuleFile &) = delete;
    ModuleFile &operator=(const ModuleFile &) = delete;

    bool ok() const { return status_.ok(); }
    const Status &status() const { return status_; }
    const std::string &path() const { return path_; }
    const lw::Descriptor *descriptor() const { return descriptor_; }
    const std::vector<Server> &servers() const { return servers_; }
    void *startupValue() const { return startupValue_; }

    const Server *find(const std::string &className, const std::string &name) const;

    // Activates a server the way the host does; a missing server or a result other than 0 is a
    // failed "activate" step, with the result kept in code.
    Activation activate(const std::string &className, const std::string &name, int32_t version,
                        lw::HostLookup *lookup, void *local, void *serverData = nullptr) const;

    // Another export of the loaded library (a test build's hook, say); null when it has none.
    void *symbol(const char *name) const;

    // Where the loaded library lies on disk: on Windows the file the loader found for a bare
    // name; elsewhere, and when that cannot be asked, the path it was loaded by.
    std::string diskPath() const;

    // Whether this process holds the library at path (to see that an unload really unloaded).
    static bool resident(const std::string &path);

private:
    void start();

    std::string path_;
    void *library_ = nullptr;
    const lw::Descriptor *descriptor_ = nullptr;
    std::vector<Server> servers_;
    void *startupValue_ = nullptr;
    bool started_ = false;
    Status status_;
};

// One load per process and path, kept until the process ends.
ModuleFile &sharedModule(const std::string &path);

}  // namespace standin
