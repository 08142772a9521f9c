// The stand-in host's loading ladder: which step fails for a broken descriptor, and a load and
// unload of the built module.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "standin/host.h"
#include "standin/module_file.h"
#include "standin/tests/fake_module.h"

namespace standin {
namespace {

// Each case damages one thing in a good descriptor, then checks which step refuses it and that the
// message names the fault.
TEST(Ladder, NamesTheStepAndTheFaultOfABrokenDescriptor) {
    // Every one of the kMaxServers + 1 entries is filled in, so no empty entry ends the list
    // within the limit.
    lw::ServerEntry endless[kMaxServers + 1];
    for (lw::ServerEntry &e : endless) e = kFakeServers[0];
    lw::ServerEntry reserved[] = {kFakeServers[0], kFakeServers[1]};
    // Any non-null pointer would do here; the array's address is just one at hand.
    reserved[0].reserved = &endless;
    lw::ServerEntry unnamed[] = {kFakeServers[0], kFakeServers[1]};
    unnamed[0].name = nullptr;

    struct Case {
        const char *name;
        std::function<void(lw::Descriptor &)> spoil;
        const char *step;
        const char *says;
    };
    // The says text is a fragment to look for in the message. The sound case leaves it empty, and
    // an empty fragment is found in any string.
    const std::vector<Case> cases = {
        {"sound", [](lw::Descriptor &) {}, "", ""},
        {"sync word", [](lw::Descriptor &d) { d.sync = 0x1994; }, kStepCheck, "sync word"},
        {"version", [](lw::Descriptor &d) { d.version = 2; }, kStepCheck, "version 2"},
        {"machine", [](lw::Descriptor &d) { d.machine = 0x200; }, kStepCheck, "machine"},
#if UINTPTR_MAX > 0xFFFFFFFFu
        {"pad", [](lw::Descriptor &d) { d.pad = 1; }, kStepCheck, "pad"},
#endif
        {"startup", [](lw::Descriptor &d) { d.startup = nullptr; }, kStepCheck, "start-up"},
        {"server list", [](lw::Descriptor &d) { d.servers = nullptr; }, kStepCheck, "server list"},
        {"reserved", [&](lw::Descriptor &d) { d.servers = reserved; }, kStepServers,
         "entry 0: reserved"},
        {"unnamed", [&](lw::Descriptor &d) { d.servers = unnamed; }, kStepServers,
         "entry 0: null server name"},
        {"no end entry", [&](lw::Descriptor &d) { d.servers = endless; }, kStepServers,
         "no end entry"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The damage goes into a fresh copy, so one case cannot leak into the next.
        lw::Descriptor descriptor = kFakeDescriptor;
        c.spoil(descriptor);
        std::vector<Server> servers;
        Status status = inspectDescriptor(&descriptor, &servers);
        EXPECT_EQ(status.step, c.step);
        EXPECT_NE(status.message.find(c.says), std::string::npos) << status.message;
        // A sound list gives one server, because the empty end entry is not counted. With no end
        // entry, good entries come before the fault, yet the list must still come out empty.
        EXPECT_EQ(servers.size(), status.ok() ? 1u : 0u);
    }
}

TEST(Ladder, LoadsTheBuiltModuleAndUnloadsItAgain) {
    // A file that cannot be opened fails at the first step and must carry some message.
    ModuleFile missing("no_such_module.dll");
    EXPECT_EQ(missing.status().step, kStepOpen);
    EXPECT_FALSE(missing.status().message.empty());
#ifdef _WIN32
    EXPECT_EQ(loaderPath("/tmp/a/m.dll"), "Z:\\tmp\\a\\m.dll");
    EXPECT_EQ(loaderPath("m.dll"), "m.dll");
#else
    // On Unix the loader searches its library directories for a name without a slash, so a bare
    // name gains "./" to mean the current directory. A path that has a slash stays as it is.
    EXPECT_EQ(loaderPath("m.so"), "./m.so");
    EXPECT_EQ(loaderPath("/tmp/m.so"), "/tmp/m.so");
#endif
#ifdef DRAVEL_MODULE_PATH
    // The second round shows that the module can be loaded again after a full unload.
    for (int round = 0; round < 2; ++round) {
        {
            // The inner block ends this object's life before the resident check below, which would
            // otherwise find the module still loaded.
            ModuleFile module(DRAVEL_MODULE_PATH);
            ASSERT_TRUE(module.ok()) << module.status().text();
            EXPECT_EQ(module.servers().size(), 4u);
            EXPECT_EQ(module.startupValue(), reinterpret_cast<void *>(4));
            EXPECT_TRUE(ModuleFile::resident(DRAVEL_MODULE_PATH));
            // Asking for a server name that the module lacks fails at the activate step with
            // kNoServer.
            Activation none =
                module.activate("MasterHandler", "nobody", 4, Host::lookup(), nullptr);
            EXPECT_EQ(none.code, kNoServer);
            EXPECT_EQ(none.status.step, kStepActivate);
        }
        EXPECT_FALSE(ModuleFile::resident(DRAVEL_MODULE_PATH)) << "round " << round;
    }
#endif
}

}  // namespace
}  // namespace standin
