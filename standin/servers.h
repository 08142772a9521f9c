// Activation helpers: each activates one of the module's servers with a local record that the
// host owns, and wraps the operations the module fills in so that tests call them the way the
// host does. Before each activation the records hold sentinels, so a test sees what the module
// wrote and what it left. The CommandSequence server runs through Host::runCommandServer.
// Used by standin::Session, by the tests of each server and by dravel-host.
//
// The wrappers call straight through: activate first, and check missing() before calling a slot
// the module may have left null.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "host/interface.h"
#include "standin/host.h"
#include "standin/module_file.h"
#include "standin/points.h"
#include "standin/streams.h"

namespace standin {

// What the host puts where the module should leave a field alone, or write its own value.
inline void *const kItemSentinel = reinterpret_cast<void *>(0x17E4);   // HandlerLocal.item
inline void *const kPrivSentinel = reinterpret_cast<void *>(0x9A1F);   // InstanceFuncs.priv
inline void *const kLocalSentinel = reinterpret_cast<void *>(0x5E27);  // InterfaceLocal fields
inline void *const kToolSentinel = reinterpret_cast<void *>(0x7001);   // ToolLocal.instance
constexpr int32_t kTypeSentinel = 0x5EA7;                              // HandlerLocal.type

// The canvas server (class "MasterHandler").
class HandlerServer {
public:
    HandlerServer(const ModuleFile &module, std::string name);

    // Resets the records to the sentinels (local.inst pointing at funcs), then activates.
    Activation activate(int32_t version = lw::kClassVersion);
    std::vector<std::string> missing() const;  // operations left null

    lw::HandlerLocal local;
    lw::InstanceFuncs funcs;

    // The host passes create the priv value, the item and a place for an error text.
    void *create();
    void destroy(void *instance) { funcs.destroy(instance); }
    const char *copy(void *to, void *from) { return funcs.copy(to, from); }
    const char *load(void *instance, const LoadSource &source) {
        return funcs.load(instance, source.stream());
    }
    const char *save(void *instance, const SaveSink &sink) {
        return funcs.save(instance, sink.stream());
    }
    const char *describe(void *instance) { return funcs.describe(instance); }
    uint32_t flags(void *instance) { return local.flags(instance); }
    double event(void *instance, int32_t code = lw::kEventTimeChanged);

    const char *createError = nullptr;  // where create may put an error text

private:
    const ModuleFile &module_;
    std::string name_;
};

// The viewport tool (class "MasterGizmo"). Every slot is called with local.instance, the record
// create returned for the item the tool works on.
class ToolServer {
public:
    ToolServer(const ModuleFile &module, std::string name);

    // Resets the table to nulls and local.instance to the given instance, then activates.
    Activation activate(void *instance, int32_t version = lw::kClassVersion);
    std::vector<std::string> missing() const;  // slots left null

    lw::ToolLocal local;
    lw::ToolFuncs funcs;

    void done() { funcs.done(local.instance); }
    void draw(const lw::DrawAccess *access) { funcs.draw(local.instance, access); }
    const char *help(const lw::ToolEvent &e) { return funcs.help(local.instance, &e); }
    int32_t dirty() { return funcs.dirty(local.instance); }
    int32_t count(const lw::ToolEvent &e) { return funcs.count(local.instance, &e); }
    int32_t handle(const lw::ToolEvent &e, int32_t index, Vec3 *position);
    int32_t reset(const lw::ToolEvent &e) { return funcs.reset(local.instance, &e); }
    int32_t echo(const lw::ToolEvent &e, int32_t value) {
        return funcs.echo(local.instance, &e, value);
    }
    int32_t down(const lw::ToolEvent &e) { return funcs.down(local.instance, &e); }
    void move(const lw::ToolEvent &e) { funcs.move(local.instance, &e); }
    void up(const lw::ToolEvent &e) { funcs.up(local.instance, &e); }

private:
    const ModuleFile &module_;
    std::string name_;
};

// The control panel (class "MasterInterface"), activated for one instance.
class InterfaceServer {
public:
    InterfaceServer(const ModuleFile &module, std::string name);

    // Sets local to {instance, kLocalSentinel, kLocalSentinel, kLocalSentinel}, then activates.
    Activation activate(void *instance, int32_t version = lw::kClassVersion);

    lw::InterfaceLocal local;

private:
    const ModuleFile &module_;
    std::string name_;
};

}  // namespace standin
