/*
 * Activates the servers of a module with records that these objects own, and reports which
 * operations of the canvas and the tool came back null. An activation first resets the records,
 * then hands the address of local to ModuleFile::activate with the class, name, version and host
 * lookup, so the module writes straight into the members. The missing methods and the call
 * wrappers read those same members afterwards, so nothing they give means much before activate has
 * run.
 */
#include "standin/servers.h"

namespace standin {

HandlerServer::HandlerServer(const ModuleFile &module, std::string name)
    : local{}, funcs{}, module_(module), name_(std::move(name)) {}

Activation HandlerServer::activate(int32_t version) {
    funcs = {};
    funcs.priv = kPrivSentinel;
    // local.inst points at the funcs member of this very object, so the object has to stay in
    // place once it is activated. The two trailing nulls let missing() report "event" and "flags"
    // when the module leaves them.
    local = {&funcs, kItemSentinel, kTypeSentinel, nullptr, nullptr};
    return module_.activate(lw::kHandlerClass, name_, version, Host::lookup(), &local);
}

std::vector<std::string> HandlerServer::missing() const {
    std::vector<std::string> names;
    auto need = [&](bool present, const char *name) {
        if (!present) names.push_back(name);
    };
    need(local.inst, "inst");
    if (local.inst) {
        need(local.inst->create, "create");
        need(local.inst->destroy, "destroy");
        need(local.inst->copy, "copy");
        need(local.inst->load, "load");
        need(local.inst->save, "save");
        need(local.inst->describe, "describe");
    }
    need(local.event, "event");
    need(local.flags, "flags");
    return names;
}

void *HandlerServer::create() {
    // Cleared first, so a text found here after the call comes from this create and not from an
    // earlier one.
    createError = nullptr;
    return funcs.create(funcs.priv, local.item, &createError);
}

double HandlerServer::event(void *instance, int32_t code) {
    lw::HandlerEvent e{code};
    return local.event(instance, &e);
}

ToolServer::ToolServer(const ModuleFile &module, std::string name)
    : local{}, funcs{}, module_(module), name_(std::move(name)) {}

Activation ToolServer::activate(void *instance, int32_t version) {
    funcs = {};
    local = {instance, &funcs};
    return module_.activate(lw::kToolClass, name_, version, Host::lookup(), &local);
}

std::vector<std::string> ToolServer::missing() const {
    std::vector<std::string> names;
    auto need = [&](bool present, const char *name) {
        if (!present) names.push_back(name);
    };
    need(local.funcs, "funcs");
    // With no table there are no slots to look at, so "funcs" is then the whole answer.
    if (!local.funcs) return names;
    const lw::ToolFuncs &f = *local.funcs;
    need(f.done, "done");
    need(f.draw, "draw");
    need(f.help, "help");
    need(f.dirty, "dirty");
    need(f.count, "count");
    need(f.handle, "handle");
    need(f.reset, "reset");
    need(f.echo, "echo");
    need(f.down, "down");
    need(f.move, "move");
    need(f.up, "up");
    return names;
}

int32_t ToolServer::handle(const lw::ToolEvent &e, int32_t index, Vec3 *position) {
    return funcs.handle(local.instance, &e, index, position->data());
}

InterfaceServer::InterfaceServer(const ModuleFile &module, std::string name)
    : local{}, module_(module), name_(std::move(name)) {}

Activation InterfaceServer::activate(void *instance, int32_t version) {
    local = {instance, kLocalSentinel, kLocalSentinel, kLocalSentinel};
    return module_.activate(lw::kInterfaceClass, name_, version, Host::lookup(), &local);
}

}  // namespace standin
