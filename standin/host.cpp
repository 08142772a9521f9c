/*
 * Answers the module's service lookups and runs its command lines. The static entries carry no
 * context, so they forward to the current host, or return null or 0 when there is none. A command
 * line passes from command, which records it, to execute, which either adds a null object or
 * activates a command server in the attached module.
 */
#include "standin/host.h"

#include <string_view>

namespace standin {
namespace {

constexpr double kFramesPerSecond = 30.0;
constexpr int32_t kFrameEnd = 60;

// The result views the caller's text and must not outlive it. Blank text gives an empty view;
// otherwise the second search must succeed, because the first found a character.
std::string_view trim(std::string_view text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

}  // namespace

Host::Host() {
    setSceneName("standin");
    sceneInfo.frameStart = 0;
    sceneInfo.frameEnd = kFrameEnd;
    sceneInfo.framesPerSecond = kFramesPerSecond;
    makeCurrent();
}

Host::~Host() {
    // A host made later may already be current, and destroying this one must not unset it.
    if (current_ == this) current_ = nullptr;
}

void Host::setSceneName(const std::string &name) {
    sceneName_ = name;
    // The record borrows the string's buffer, so the pointer is taken again after each assignment,
    // which may move it.
    sceneInfo.name = sceneName_.c_str();
}

void Host::restore(const std::string &name) {
    withheld_.erase(name);
    served_.erase(name);
}

// Withholding wins over a served handle, and a served handle wins over the built-in. A name both
// served and withheld therefore gives null until restore, which drops both settings.
void *Host::service(const std::string &name) const {
    if (withheld_.count(name)) return nullptr;
    if (auto it = served_.find(name); it != served_.end()) return it->second;
    if (name == lw::kInterfaceInfoName) return const_cast<lw::InterfaceInfo *>(&interfaceInfo);
    if (name == lw::kSceneInfoName) return const_cast<lw::SceneInfo *>(&sceneInfo);
    if (name == lw::kPanelServicesName) return const_cast<lw::PanelServices *>(panels.service());
    if (name == lw::kCommandName) return reinterpret_cast<void *>(&commandEntry);
    if (name == lw::kViewportInfoName) return const_cast<lw::ViewportInfo *>(viewports.service());
    return nullptr;
}

// host: each activation looks up the services its server needs
void *Host::lookupEntry(const char *serviceName, int32_t mode) {
    Host *self = current_;
    if (!self) return nullptr;
    std::string name = serviceName ? serviceName : "";
    // A null name is recorded as "" but never looked up, so a handle served under "" is not
    // returned for it.
    void *result = serviceName ? self->service(name) : nullptr;
    self->lookups.push_back({name, mode, result});
    return result;
}

// host: Freeze Frame adds its null object and runs the helper server, one line at a time
int32_t Host::commandEntry(const char *line) {
    Host *self = current_;
    return self ? self->command(line ? line : "") : 0;
}

int32_t Host::command(const std::string &line) {
    // The helper may issue lines of its own while its command runs: keep this line's place.
    const bool recorded = recordCommands;
    // An index stays valid when nested lines grow the vector, where a reference might not. Nested
    // lines land after this entry, although they finish first.
    const size_t at = commands.size();
    if (recorded) commands.push_back({line, 0});
    // Each line uses up one step of the countdown, nested lines included.
    const int32_t result = failCommand.fails() ? 0 : execute(line);
    if (recorded) commands[at].result = result;
    return result;
}

int32_t Host::execute(std::string_view line) {
    constexpr std::string_view prefix = lw::kModCommandPrefix;
    std::string_view text = trim(line);
    size_t space = text.find_first_of(" \t");
    // With no space found, the count is npos and the word is the whole text.
    std::string_view word = text.substr(0, space);
    std::string_view rest = space == std::string_view::npos ? "" : trim(text.substr(space));
    if (word == lw::kAddNullCommand) {
        if (rest.empty()) return 0;
        scene.addNull(std::string(rest));
        return 1;
    }
    // The bare prefix names no server and is refused. "ModCommand_kesmo_dravelhelper 3" activates
    // "kesmo_dravelhelper" with argument "3", and the line returns 1 only if that activation is
    // ok.
    if (word.starts_with(prefix) && word.size() > prefix.size())
        return runCommandServer(std::string(word.substr(prefix.size())), lw::kClassVersion,
                                std::string(rest))
            .ok();
    return 0;
}

Activation Host::runCommandServer(const std::string &name, int32_t version,
                                  const std::string &argument) {
    if (!module_) {
        Activation none;
        none.status = {kStepActivate, "no module attached to the host"};
        return none;
    }
    // The record and the argument text it points to last only for this activation.
    lw::CommandRecord record{.argument = argument.c_str(), .beginEdit = &Scene::beginEditEntry};
    return module_->activate(lw::kCommandClass, name, version, lookup(), &record, nullptr);
}

}  // namespace standin
