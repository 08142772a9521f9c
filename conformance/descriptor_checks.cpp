// Check groups Descriptor and Activation: the exported record read byte by byte as the host reads
// it, the server list it leads to, and what each server's activation does with the versions a
// host may offer: its result, the services it looks up, and what it writes into the host's
// local record and what it leaves as the host set it.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "conformance/conformance.h"
#include "conformance/observed.h"
#include "standin/host.h"
#include "standin/servers.h"
#include "standin/session.h"

namespace conformance {
namespace {

constexpr size_t kPointer = sizeof(void *);

uint32_t wordAt(const unsigned char *raw, size_t at) {
    return uint32_t(raw[at]) | uint32_t(raw[at + 1]) << 8 | uint32_t(raw[at + 2]) << 16 |
           uint32_t(raw[at + 3]) << 24;
}

template <typename T>
T pointerAt(const unsigned char *raw, size_t at) {
    static_assert(sizeof(T) == kPointer);
    T value;
    memcpy(&value, raw + at, sizeof value);
    return value;
}

// The descriptor's bytes, with the offsets of its three pointers worked out from the width alone,
// so that these checks hold the module to the layout and not to our declaration of it.
struct RawDescriptor {
    const unsigned char *bytes;
    size_t startup = kPointer == 8 ? 16 : 12;
    size_t shutdown = startup + kPointer;
    size_t servers = shutdown + kPointer;
};

RawDescriptor rawDescriptor() {
    return {reinterpret_cast<const unsigned char *>(module().descriptor())};
}

using Startup = void *(*)(void);
using Shutdown = void (*)(void *);

TEST(Descriptor, FieldsLieAtTheirOffsetsWithThePadBytesZero) {
    ASSERT_NE(module().descriptor(), nullptr) << module().status().text();
    const RawDescriptor d = rawDescriptor();
    const unsigned char sync[4] = {0x94, 0x19, 0x12, 0x04};  // 0x04121994, little-endian
    EXPECT_EQ(memcmp(d.bytes, sync, 4), 0);
    EXPECT_EQ(wordAt(d.bytes, 4), 3u) << "descriptor version";
    EXPECT_EQ(wordAt(d.bytes, 8), 0x300u) << "machine word";
    if (kPointer == 8) EXPECT_EQ(wordAt(d.bytes, 12), 0u) << "the four bytes before start-up";
    EXPECT_NE(pointerAt<Startup>(d.bytes, d.startup), nullptr);
    EXPECT_NE(pointerAt<Shutdown>(d.bytes, d.shutdown), nullptr);
    EXPECT_NE(pointerAt<const void *>(d.bytes, d.servers), nullptr);
}

TEST(Descriptor, StartUpReturnsFourEveryCallAndShutDownTakesAnyArgument) {
    ASSERT_NE(module().descriptor(), nullptr) << module().status().text();
    const RawDescriptor d = rawDescriptor();
    const Startup startup = pointerAt<Startup>(d.bytes, d.startup);
    const Shutdown shutdown = pointerAt<Shutdown>(d.bytes, d.shutdown);
    ASSERT_NE(startup, nullptr);
    ASSERT_NE(shutdown, nullptr);

    for (int call = 0; call < 3; ++call)
        EXPECT_EQ(startup(), reinterpret_cast<void *>(uintptr_t{4})) << "call " << call;
    int local = 0;
    for (void *argument : {static_cast<void *>(nullptr), reinterpret_cast<void *>(uintptr_t{4}),
                           reinterpret_cast<void *>(UINTPTR_MAX), static_cast<void *>(&local)})
        shutdown(argument);

    // Shut-down released nothing that the servers need.
    EXPECT_EQ(startup(), reinterpret_cast<void *>(uintptr_t{4}));
    standin::Session session(module());
    ASSERT_TRUE(session.start()) << session.status().text();
    EXPECT_EQ(statusLine(*session.draw(0)), "Mode: Vector Painting: off");
}

TEST(Descriptor, ServerListHoldsTheFourServersInOrderUpToTheNullRow) {
    ASSERT_NE(module().descriptor(), nullptr) << module().status().text();
    const RawDescriptor d = rawDescriptor();
    const auto *list = pointerAt<const unsigned char *>(d.bytes, d.servers);
    ASSERT_NE(list, nullptr);

    using Row = std::pair<std::string, std::string>;
    const std::vector<Row> expected = {
        {"MasterHandler", "kesmo_Dravel"},
        {"MasterGizmo", "kesmo_Dravel"},
        {"MasterInterface", "kesmo_Dravel"},
        {"CommandSequence", "kesmo_dravelhelper"},
    };
    // Each entry is four pointer-wide fields: class name, server name, activation, reserved.
    constexpr size_t kEntry = 4 * kPointer;
    constexpr int kLimit = 16;  // far more than a correct list holds; stops a list with no end
    std::vector<Row> rows;
    int end = -1;
    for (int i = 0; i < kLimit && end < 0; ++i) {
        const unsigned char *entry = list + i * kEntry;
        const auto *className = pointerAt<const char *>(entry, 0);
        const auto *name = pointerAt<const char *>(entry, kPointer);
        const auto activate = pointerAt<lw::Activate *>(entry, 2 * kPointer);
        const auto *reserved = pointerAt<const void *>(entry, 3 * kPointer);
        if (!className && !name && !activate && !reserved) {
            end = i;
            break;
        }
        SCOPED_TRACE("entry " + std::to_string(i));
        ASSERT_NE(className, nullptr);
        ASSERT_NE(name, nullptr);
        EXPECT_NE(activate, nullptr);
        EXPECT_EQ(reserved, nullptr);
        rows.emplace_back(className, name);
    }
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(end, 4) << "the all-null entry ends the list right after the fourth server";
}

// ---- Activation ---------------------------------------------------------------------------------

enum class Server { canvas, tool, panel, helper };

struct ActivationCase {
    const char *name;
    Server server;
    int32_t version;
    int32_t result;
    std::vector<std::string> lookups;  // in order, each with mode 0
};

std::vector<std::string> lookedUp(const standin::Host &host, std::vector<int32_t> *modes) {
    std::vector<std::string> names;
    for (const standin::LookupCall &call : host.lookups) {
        names.push_back(call.name);
        modes->push_back(call.mode);
    }
    return names;
}

// The canvas's local record: refused, every field stays as the host set it; accepted, the
// module fills the table the host's pointer names, sets type and the two operations, and leaves
// the item and the pointer itself.
void checkCanvas(const ActivationCase &c) {
    standin::HandlerServer handler(module(), dravel::kServerName);
    // Before the call: local = {&funcs, kItemSentinel, kTypeSentinel, null, null}, funcs all
    // null but priv = kPrivSentinel.
    standin::Activation a = handler.activate(c.version);
    EXPECT_EQ(a.code, c.result);
    EXPECT_EQ(handler.local.inst, &handler.funcs) << "the host's table pointer is left";
    EXPECT_EQ(handler.local.item, standin::kItemSentinel) << "the item is the host's";
    if (c.result != lw::kActivated) {
        const lw::InstanceFuncs untouched = {standin::kPrivSentinel};
        EXPECT_EQ(handler.local.type, standin::kTypeSentinel);
        EXPECT_EQ(handler.local.event, nullptr);
        EXPECT_EQ(handler.local.flags, nullptr);
        EXPECT_EQ(memcmp(&handler.funcs, &untouched, sizeof untouched), 0)
            << "a refused version writes nothing into the instance table";
        return;
    }
    EXPECT_EQ(handler.local.type, 0);
    EXPECT_EQ(handler.funcs.priv, reinterpret_cast<void *>(standin::Host::lookup()));
    EXPECT_TRUE(handler.missing().empty()) << handler.missing().front() << " left null";
}

void checkTool(const ActivationCase &c) {
    standin::ToolServer tool(module(), dravel::kServerName);
    standin::Activation a = tool.activate(standin::kToolSentinel, c.version);
    EXPECT_EQ(a.code, c.result);
    EXPECT_EQ(tool.local.instance, standin::kToolSentinel) << "the instance is the host's";
    EXPECT_EQ(tool.local.funcs, &tool.funcs) << "the host's table pointer is left";
    EXPECT_TRUE(tool.missing().empty()) << tool.missing().front() << " left null";
}

// The panel is built for a real instance, made before the activation under test; the lookups
// of that set-up are not the panel's and are cleared.
void checkPanel(const ActivationCase &c, standin::Host &host) {
    standin::HandlerServer handler(module(), dravel::kServerName);
    ASSERT_TRUE(handler.activate().ok());
    OwnedInstance instance(handler);
    ASSERT_NE(instance.get(), nullptr);
    host.lookups.clear();

    standin::InterfaceServer panel(module(), dravel::kServerName);
    standin::Activation a = panel.activate(instance.get(), c.version);
    EXPECT_EQ(a.code, c.result);
    EXPECT_EQ(panel.local.instance, instance.get());
    if (c.result != lw::kActivated) {
        EXPECT_EQ(panel.local.panel, standin::kLocalSentinel);
        EXPECT_EQ(panel.local.options, standin::kLocalSentinel);
        EXPECT_EQ(panel.local.command, standin::kLocalSentinel);
        EXPECT_TRUE(host.panels.calls.empty()) << "a refused version builds no panel";
        return;
    }
    EXPECT_EQ(panel.local.panel, nullptr);
    EXPECT_EQ(panel.local.options, nullptr);
    EXPECT_EQ(panel.local.command, nullptr);
}

// The helper works on the command record the host passes and keeps it as it was.
void checkHelper(const ActivationCase &c) {
    const char *argument = "";
    lw::CommandRecord record{argument, &standin::Scene::beginEditEntry};
    standin::Activation a = module().activate(lw::kCommandClass, dravel::kHelperName, c.version,
                                              standin::Host::lookup(), &record);
    EXPECT_EQ(a.code, c.result);
    EXPECT_EQ(record.argument, argument);
    EXPECT_EQ(record.beginEdit, &standin::Scene::beginEditEntry);
}

TEST(Activation, EachServerTakesTheVersionsItSupportsAndLooksUpItsServicesInOrder) {
    const std::vector<std::string> canvas = {"LW Interface Info 7", "LW Scene Info 9"};
    const std::vector<std::string> tool = {"LW Viewport Info 5"};
    const std::vector<std::string> panel = {"LWPanelServices 2", "LW Command Interface"};
    const ActivationCase cases[] = {
        {"canvas offered 3", Server::canvas, 3, 1, {}},
        {"canvas offered 4", Server::canvas, 4, 0, canvas},
        {"canvas offered 5", Server::canvas, 5, 1, {}},
        {"tool offered 3", Server::tool, 3, 0, tool},
        {"tool offered 4", Server::tool, 4, 0, tool},
        {"tool offered 5", Server::tool, 5, 0, tool},
        {"panel offered 3", Server::panel, 3, 1, {}},
        {"panel offered 4", Server::panel, 4, 0, panel},
        {"panel offered 5", Server::panel, 5, 1, {}},
        {"helper offered 3", Server::helper, 3, 0, {}},
        {"helper offered 4", Server::helper, 4, 0, {}},
        {"helper offered 5", Server::helper, 5, 0, {}},
    };
    ASSERT_TRUE(module().ok()) << module().status().text();
    for (const ActivationCase &c : cases) {
        SCOPED_TRACE(c.name);
        standin::Host host;  // current from here on: the activation's lookups land in it
        host.attach(&module());
        switch (c.server) {
        case Server::canvas: checkCanvas(c); break;
        case Server::tool: checkTool(c); break;
        case Server::panel: checkPanel(c, host); break;
        case Server::helper: checkHelper(c); break;
        }
        std::vector<int32_t> modes;
        EXPECT_EQ(lookedUp(host, &modes), c.lookups);
        EXPECT_EQ(modes, std::vector<int32_t>(c.lookups.size(), 0));
    }
}

// Every activation looks its services up afresh: a second run finds them again.
TEST(Activation, EveryRunLooksItsServicesUpAgain) {
    standin::Session session(module());
    ASSERT_TRUE(session.start()) << session.status().text();
    session.host.lookups.clear();
    ASSERT_TRUE(session.handler.activate().ok());
    ASSERT_TRUE(session.tool.activate(session.instance).ok());
    ASSERT_TRUE(session.panel.activate(session.instance).ok());
    std::vector<int32_t> modes;
    EXPECT_EQ(
        lookedUp(session.host, &modes),
        (std::vector<std::string>{"LW Interface Info 7", "LW Scene Info 9", "LW Viewport Info 5",
                                  "LWPanelServices 2", "LW Command Interface"}));
}

}  // namespace
}  // namespace conformance
