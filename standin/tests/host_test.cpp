// The stand-in host's lookup, command function and mesh edits, with no module or with a small
// fake in this process.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "standin/countdown.h"
#include "standin/host.h"
#include "standin/module_file.h"
#include "standin/session.h"
#include "standin/tests/fake_module.h"

namespace standin {
namespace {

// Each case arms a fresh countdown and turns six calls into a string of F and dots, so one
// comparison checks which calls fail and that the rest pass. With nth 2 and times 2, calls two and
// three fail; times -1 never runs out.
TEST(Countdown, FailsTheNthCallFromNowAndTheTimesAfterIt) {
    struct Case {
        const char *name;
        int nth, times;
        const char *calls;  // the first six calls after arming: F fails, . passes
    };
    const Case cases[] = {
        {"the next call", 1, 1, "F....."},
        {"the third call", 3, 1, "..F..."},
        {"two calls from the second", 2, 2, ".FF..."},
        {"every call from the second", 2, -1, ".FFFFF"},
        {"none", 0, 1, "......"},
        {"none, whatever the times", 0, -1, "......"},
        {"none before now", -2, 1, "......"},
    };
    for (const Case &c : cases) {
        Countdown countdown;
        countdown.arm(c.nth, c.times);
        std::string calls;
        for (int k = 0; k < 6; ++k) calls += countdown.fails() ? 'F' : '.';
        EXPECT_EQ(calls, c.calls) << c.name;
    }
    // Armed to fail from the first call on without end, so only disarm can account for the pass.
    Countdown disarmed;
    disarmed.arm(1, -1);
    disarmed.disarm();
    EXPECT_FALSE(disarmed.fails()) << "disarmed";
}

// The lines Freeze Frame must send, spelled out: the stand-in builds them from the shared words.
TEST(CommandLines, AreSpelledAsTheHostReadsThem) {
    EXPECT_EQ(kAddNullLine, "AddNull dravelObj_0");
    // The prefix and the helper's name join without a space, unlike AddNull and its argument.
    EXPECT_EQ(kHelperLine, "ModCommand_kesmo_dravelhelper");
}

// The order of the lookups matters here, because the checks on host.lookups below pick entries by
// position.
TEST(Lookup, ServesEachServiceAndHonoursTheKnobs) {
    Host host;
    lw::HostLookup *lookup = Host::lookup();
    EXPECT_EQ(lookup(lw::kInterfaceInfoName, 0), &host.interfaceInfo);
    EXPECT_EQ(lookup(lw::kSceneInfoName, 0), &host.sceneInfo);
    EXPECT_EQ(lookup(lw::kPanelServicesName, 0), host.panels.service());
    EXPECT_EQ(lookup(lw::kViewportInfoName, 0), host.viewports.service());
    auto *command = reinterpret_cast<lw::CommandFunction *>(lookup(lw::kCommandName, 0));
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command("AddNull a"), 1);
    // An unknown name gives null but is still logged, as entry 5.
    EXPECT_EQ(lookup("LW Viewport Info 4", 0), nullptr);

    host.withhold(lw::kViewportInfoName);
    int other = 0;
    // Only the address of other is compared, so its type need not match the service it replaces.
    host.serve(lw::kSceneInfoName, &other);
    EXPECT_EQ(lookup(lw::kViewportInfoName, 0), nullptr);
    EXPECT_EQ(lookup(lw::kSceneInfoName, 0), &other);
    host.restore(lw::kViewportInfoName);
    // Mode 3 differs from the 0 of the earlier lookups, so entry 8 shows that the mode is logged
    // as passed.
    EXPECT_EQ(lookup(lw::kViewportInfoName, 3), host.viewports.service());

    // Five services, the unknown name, then the withheld, replaced and restored ones: 5 + 1 + 3 =
    // 9. The withheld lookup counts although it gave null.
    ASSERT_EQ(host.lookups.size(), 9u);
    EXPECT_EQ(host.lookups[5].name, "LW Viewport Info 4");
    EXPECT_EQ(host.lookups[8].mode, 3);

    // The lookup function takes no host, so it must follow whichever Host is current; the first
    // host's log stays at 9.
    Host second;  // now current: the first host sees no more calls
    EXPECT_EQ(lookup(lw::kSceneInfoName, 0), &second.sceneInfo);
    EXPECT_EQ(host.lookups.size(), 9u);
}

TEST(Command, RunsAddNullAndRefusesTheRestWithoutAModule) {
    struct Case {
        const char *line;
        int32_t result;
    };
    // The command word must end at a space and a name must follow: "AddNullX y" and a line of
    // blanks after AddNull are refused, while "second one" keeps its inner space. Row 3 and the
    // two successful rows are relied on below.
    const Case cases[] = {
        {"AddNull dravelObj_0", 1}, {"AddNull", 0},
        {"AddNull    ", 0},         {"ModCommand_kesmo_dravelhelper", 0},  // no module to run it
        {"ModCommand_", 0},         {"AddNullX y", 0},
        {"Frobnicate now", 0},      {"", 0},
        {"AddNull second one", 1},
    };
    Host host;
    for (const Case &c : cases) EXPECT_EQ(host.command(c.line), c.result) << c.line;
    // Refused lines are logged too, so there is one entry for each case.
    ASSERT_EQ(host.commands.size(), std::size(cases));
    EXPECT_EQ(host.commands[3].line, "ModCommand_kesmo_dravelhelper");
    ASSERT_EQ(host.scene.objects.size(), 2u);
    EXPECT_EQ(host.scene.objects[0].name, "dravelObj_0");
    EXPECT_EQ(host.scene.currentObject()->name, "second one");

    // With times left out, only the next command fails; the same kind of line succeeds right
    // after.
    host.failCommand.arm(1);
    EXPECT_EQ(host.command("AddNull refused"), 0);
    EXPECT_EQ(host.command("AddNull taken"), 1);
    EXPECT_EQ(host.scene.objects.back().name, "taken");
}

// Makes the same calls in each case and varies only how the edit ends, so any difference in the
// mesh comes from done.
TEST(MeshEdit, OnlyAnEditEndedWithoutErrorChangesTheMesh) {
    enum class End { none, error, ok };
    struct Case {
        const char *name;
        End end;
        size_t points, polygons;
    };
    const Case cases[] = {
        {"never ended", End::none, 0, 0},
        {"ended with an error", End::error, 0, 0},
        {"ended without error", End::ok, 2, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh Host for each case becomes the current one, which is how the static
        // beginEditEntry reaches its scene.
        Host host;
        EXPECT_EQ(Scene::beginEditEntry(0, 0, 0), nullptr) << "no current object";
        host.command("AddNull line");
        lw::MeshEdit *edit = Scene::beginEditEntry(0, 0, 0);
        ASSERT_NE(edit, nullptr);
        const double a[3] = {1, 2, 3}, b[3] = {4, 5, 6};
        // A braced list is evaluated from left to right, so a gets index 0 and b index 1.
        void *ids[2] = {edit->addPoint(edit->state, a), edit->addPoint(edit->state, b)};
        EXPECT_EQ(pointIndex(ids[0]), 0);
        EXPECT_EQ(pointIndex(ids[1]), 1);
        EXPECT_NE(edit->addPolygon(edit->state, 0, nullptr, nullptr, 2, ids), nullptr);
        // One good id and one with index 5, where only 0 and 1 exist: a single bad id refuses the
        // whole polygon.
        void *stray[2] = {ids[0], pointId(5)};
        EXPECT_EQ(edit->addPolygon(edit->state, 0, nullptr, nullptr, 2, stray), nullptr);
        if (c.end != End::none) edit->done(edit->state, c.end == End::error ? 1 : 0, 0);

        // The object exists in all three cases because AddNull made it, so an edit that did not
        // take effect shows as empty counts.
        const SceneObject &object = *host.scene.find("line");
        EXPECT_EQ(object.points.size(), c.points);
        EXPECT_EQ(object.polygons.size(), c.polygons);
        if (c.end == End::ok) {
            EXPECT_EQ(object.points[1], (Vec3{4, 5, 6}));
            EXPECT_EQ(object.polygons[0].points, (std::vector<int>{0, 1}));
        }
        // begin refused, begin, two points, two polygons, and done when there was one
        ASSERT_EQ(host.scene.meshCalls.size(), c.end == End::none ? 6u : 7u);
        // Entry 0 is the begin tried before AddNull; entry 4 is the accepted polygon, after the
        // second begin and two points.
        EXPECT_EQ(host.scene.meshCalls[0].result, nullptr);
        EXPECT_EQ(host.scene.meshCalls[4].ids, (std::vector<void *>{ids[0], ids[1]}));
        EXPECT_TRUE(host.scene.meshCalls[4].surfaceNull);
    }
}

TEST(Command, ModCommandRunsTheServerToItsEndBeforeReturning) {
    // Declared before host, so it is destroyed after the host it is attached to.
    ModuleFile fake(&kFakeDescriptor);
    ASSERT_TRUE(fake.ok()) << fake.status().text();
    Host host;
    host.attach(&fake);
    // The fake server returns kActivated even when it gets no edit, so the 1 says that the server
    // ran, not that a mesh was built.
    EXPECT_EQ(host.command("ModCommand_segment"), 1) << "no current object: begin gives null";
    EXPECT_TRUE(host.scene.objects.empty());

    ASSERT_EQ(host.command("AddNull stroke"), 1);
    EXPECT_EQ(host.command("ModCommand_segment"), 1);
    EXPECT_EQ(fakeRun.version, lw::kClassVersion);
    EXPECT_EQ(fakeRun.lookup, Host::lookup());
    // FakeRun starts serverData at a non-null value, so null here must have come from the host.
    EXPECT_EQ(fakeRun.serverData, nullptr);
    EXPECT_EQ(fakeRun.argument, "");
    // The server reads this count itself right after done, so 2 shows that the points had reached
    // the object before the command returned.
    EXPECT_EQ(fakeRun.pointsWhenDone, 2u);
    EXPECT_EQ(host.scene.find("stroke")->polygons.size(), 1u);

    EXPECT_EQ(host.command("ModCommand_other"), 0);
    // There is a current object this time, so the null edit comes from the armed countdown; the
    // stroke keeps the 2 points of the run before.
    host.scene.failBeginEdit.arm(1);
    EXPECT_EQ(host.command("ModCommand_segment"), 1);
    EXPECT_EQ(host.scene.find("stroke")->points.size(), 2u) << "a refused begin adds nothing";
}

}  // namespace
}  // namespace standin
