// Checks of the stand-in host itself, with no module or with small fakes in this process: if the
// host's viewport math, command function, mesh edits, panel service or loading ladder were wrong,
// every module test built on them would mislead.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "standin/draw_recorder.h"
#include "standin/host.h"
#include "standin/module_file.h"
#include "standin/streams.h"

namespace standin {
namespace {

// Tolerance for values that went through floating-point camera math: pixels for window x and y, a
// fraction of the near-to-far range for depth.
constexpr double kClose = 1e-9;

// ---- Viewports ----------------------------------------------------------------------------------

struct WindowCase {
    const char *name;
    int viewport;
    // Window coordinates in pixels with y growing downward; depth runs from 0 at the near plane to
    // 1 at the far plane.
    double winX, winY, depth;
};

// Goes from window to world and back through the function table that a module would get, for both
// views, with corners, fractions of a pixel and both ends of the depth range. The round trip alone
// would not notice two errors that cancel out, which is why the next test pins absolute positions.
TEST(Viewports, UnprojectThenProjectGivesTheWindowPointBack) {
    const WindowCase cases[] = {
        {"front centre", 0, 320, 240, 0.5},     {"front corner", 0, 0, 0, 0.1},
        {"front far corner", 0, 640, 480, 1.0}, {"front fraction", 0, 10.9, 479.5, 0.3},
        {"perspective centre", 1, 320, 240, 0.5}, {"perspective corner", 1, 0, 480, 0.9},
        {"perspective near", 1, 17.25, 3.5, 0.0}, {"perspective far", 1, 600, 20, 1.0},
    };
    Host host;
    const lw::ViewportInfo *info = host.viewports.service();
    for (const WindowCase &c : cases) {
        SCOPED_TRACE(c.name);
        double world[3];
        ASSERT_EQ(info->unproject(c.viewport, c.winX, c.winY, c.depth, world), 1);
        double x, y, z;
        ASSERT_EQ(info->project(c.viewport, world, &x, &y, &z), 1);
        EXPECT_NEAR(x, c.winX, kClose);
        EXPECT_NEAR(y, c.winY, kClose);
        EXPECT_NEAR(z, c.depth, kClose);
        // The fraction case, 10.9 by 479.5, stays with the tolerance above, because 10.9 has no
        // exact binary form to get back.
        if (c.viewport == 0 && c.winX == floor(c.winX) && c.winY == floor(c.winY)) {
            // a power-of-two scale: the front view gives whole pixels back exactly
            EXPECT_EQ(x, c.winX);
            EXPECT_EQ(y, c.winY);
        }
    }
    // Eight cases with one unproject and one project each leave 16 entries in the call log.
    EXPECT_EQ(host.viewports.calls.size(), 2 * std::size(cases));
}

TEST(Viewports, DepthRunsLinearlyFromNearToFarAlongTheView) {
    Host host;
    Vec3 window;
    // Front view: 1/16 unit per pixel, y up, eye at z 10, far plane at z -10.
    ASSERT_TRUE(host.viewports.toWindow(0, {3, -2, 8}, &window));
    // At 16 pixels a unit, x 3 lands 48 right of the centre at 320 and y -2 lands 32 below the
    // centre at 240. The point at z 8 is 2 units from the eye at z 10, out of the 20 to the far
    // plane, hence depth 0.1.
    EXPECT_EQ(window, (Vec3{320 + 48, 240 + 32, 0.1})) << "x right, y down, depth 0.1";
    ASSERT_TRUE(host.viewports.toWindow(0, {0, 0, -10}, &window));
    EXPECT_EQ(window[2], 1.0);

    // Perspective: a point on the view axis a quarter of the way from near to far, and one off
    // the axis in the same plane, share the depth.
    const Camera &camera = host.viewports.at(1).camera;
    double length = sqrt(camera.eye[0] * camera.eye[0] + camera.eye[1] * camera.eye[1] +
                         camera.eye[2] * camera.eye[2]);  // the camera looks at the origin
    // Depth is linear in distance, so 0.25 means the near distance plus a quarter of the span:
    // with planes at 1 and 101 it would be 26. A perspective depth of the usual reciprocal kind
    // would fail the check below.
    double distance = camera.nearPlane + 0.25 * (camera.farPlane - camera.nearPlane);
    Vec3 onAxis;
    // eye / length is the unit vector from the origin towards the eye, so subtracting distance
    // times it walks from the eye down the view axis.
    for (int i = 0; i < 3; ++i) onAxis[i] = camera.eye[i] - camera.eye[i] / length * distance;
    ASSERT_TRUE(host.viewports.toWindow(1, onAxis, &window));
    EXPECT_NEAR(window[0], 320, kClose);
    EXPECT_NEAR(window[1], 240, kClose);
    EXPECT_NEAR(window[2], 0.25, kClose);
    Vec3 offAxis;
    // Pixel (5, 470) is near the lower left corner. Its world point is farther from the eye than
    // onAxis is, yet keeps depth 0.25, because depth is measured along the axis and not along the
    // ray.
    ASSERT_TRUE(host.viewports.toWorld(1, 5, 470, 0.25, &offAxis));
    ASSERT_TRUE(host.viewports.toWindow(1, offAxis, &window));
    EXPECT_NEAR(window[2], 0.25, kClose);
}

TEST(Viewports, NumberOutOfRangeWritesZerosAndReturnsZero) {
    Host host;
    const lw::ViewportInfo *info = host.viewports.service();
    ASSERT_EQ(info->viewportCount, 2);
    // 7 is neither a right answer nor the zero of a refusal, so an output that was left untouched
    // shows up.
    int32_t left = 7, top = 7, width = 7, height = 7;
    EXPECT_EQ(info->rect(1, &left, &top, &width, &height), 1);
    EXPECT_EQ((std::vector<int32_t>{left, top, width, height}), (std::vector<int32_t>{0, 0, 640, 480}));
    // Two viewports make 0 and 1 the valid numbers; -1 and 2 are the first wrong ones on either
    // side.
    for (int viewport : {-1, 2, 1000}) {
        SCOPED_TRACE(viewport);
        left = top = width = height = 7;
        EXPECT_EQ(info->rect(viewport, &left, &top, &width, &height), 0);
        EXPECT_EQ((std::vector<int32_t>{left, top, width, height}), (std::vector<int32_t>{0, 0, 0, 0}));
        double world[3] = {7, 7, 7}, x = 7, y = 7, z = 7;
        EXPECT_EQ(info->unproject(viewport, 1, 2, 0.5, world), 0);
        EXPECT_EQ((Vec3{world[0], world[1], world[2]}), (Vec3{0, 0, 0}));
        const double point[3] = {1, 2, 3};
        EXPECT_EQ(info->project(viewport, point, &x, &y, &z), 0);
        EXPECT_EQ((Vec3{x, y, z}), (Vec3{0, 0, 0}));
    }
}

TEST(Viewports, PointerEventCarriesTheWorldPointAndTheViewportAtByte240) {
    Host host;
    lw::ToolEvent event = host.viewports.event(1, 100.5, 200.5);
    int32_t viewport;
    // Reads the number by its byte offset and not through a field, so the check holds the layout
    // that host and module must agree on. Moving a member in front of it would still compile but
    // fail here.
    memcpy(&viewport, reinterpret_cast<const unsigned char *>(&event) + 240, sizeof viewport);
    EXPECT_EQ(viewport, 1);
    // The host's own bytes hold a known fill, which makes them recognisable; the assert stops at
    // the first byte that differs.
    for (unsigned char byte : event.host) ASSERT_EQ(byte, kEventFill);
    Vec3 window;
    // The event carries a world position, so it is projected back to find the pixel it was made
    // from.
    host.viewports.toWindow(1, {event.position[0], event.position[1], event.position[2]}, &window);
    EXPECT_NEAR(window[0], 100.5, kClose);
    EXPECT_NEAR(window[1], 200.5, kClose);
}

// ---- Lookup -------------------------------------------------------------------------------------

TEST(Lookup, ServesEachServiceAndHonoursTheKnobs) {
    // Building a host makes it the current one. Host::lookup takes no host argument and answers
    // from whichever is current, so the plain function pointer below serves this host until
    // another is built.
    Host host;
    lw::HostLookup *lookup = Host::lookup();
    EXPECT_EQ(lookup(lw::kInterfaceInfoName, 0), &host.interfaceInfo);
    EXPECT_EQ(lookup(lw::kSceneInfoName, 0), &host.sceneInfo);
    EXPECT_EQ(lookup(lw::kPanelServicesName, 0), host.panels.service());
    EXPECT_EQ(lookup(lw::kViewportInfoName, 0), host.viewports.service());
    auto *command = reinterpret_cast<lw::CommandFunction *>(lookup(lw::kCommandName, 0));
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command("AddNull a"), 1);
    EXPECT_EQ(lookup("LW Viewport Info 4", 0), nullptr);

    // withhold makes one name answer null and serve replaces its answer with the given pointer;
    // other names keep their real service. restore takes the knob off again.
    host.withhold(lw::kViewportInfoName);
    int other = 0;
    host.serve(lw::kSceneInfoName, &other);
    EXPECT_EQ(lookup(lw::kViewportInfoName, 0), nullptr);
    EXPECT_EQ(lookup(lw::kSceneInfoName, 0), &other);
    host.restore(lw::kViewportInfoName);
    EXPECT_EQ(lookup(lw::kViewportInfoName, 3), host.viewports.service());

    // Names that got null are logged as well. The five services take entries 0 to 4, the unknown
    // name 5, the withheld one 6, the replaced one 7 and the restored one 8, the last being the
    // lookup made with mode 3.
    ASSERT_EQ(host.lookups.size(), 9u);
    EXPECT_EQ(host.lookups[5].name, "LW Viewport Info 4");
    EXPECT_EQ(host.lookups[8].mode, 3);

    Host second;  // now current: the first host sees no more calls
    EXPECT_EQ(lookup(lw::kSceneInfoName, 0), &second.sceneInfo);
    EXPECT_EQ(host.lookups.size(), 9u);
}

// ---- Command function and mesh edits ------------------------------------------------------------

TEST(Command, RunsAddNullAndRefusesTheRestWithoutAModule) {
    struct Case {
        const char *line;
        int32_t result;
    };
    // The command word has to match in full and AddNull needs a name that is not blank: "AddNull
    // " has spaces alone, and "AddNullX y" merely begins with the word.
    const Case cases[] = {
        {"AddNull dravelObj_0", 1},
        {"AddNull", 0},
        {"AddNull    ", 0},
        {"ModCommand_kesmo_dravelhelper", 0},  // no module to run it
        {"ModCommand_", 0},
        {"AddNullX y", 0},
        {"Frobnicate now", 0},
        {"", 0},
        {"AddNull second one", 1},
    };
    Host host;
    for (const Case &c : cases) EXPECT_EQ(host.command(c.line), c.result) << c.line;
    // Refused lines are logged too, so all nine are here although just two of them made an object.
    ASSERT_EQ(host.commands.size(), std::size(cases));
    EXPECT_EQ(host.commands[3].line, "ModCommand_kesmo_dravelhelper");
    ASSERT_EQ(host.scene.objects.size(), 2u);
    EXPECT_EQ(host.scene.objects[0].name, "dravelObj_0");
    // Everything after the command word is the name, inner space included, and the newest object
    // becomes the current one.
    EXPECT_EQ(host.scene.currentObject()->name, "second one");

    // arm(0) makes the very next call fail and lets the one after it through, so a single arming
    // gives a single refusal.
    host.failCommand.arm(0);
    EXPECT_EQ(host.command("AddNull refused"), 0);
    EXPECT_EQ(host.command("AddNull taken"), 1);
    EXPECT_EQ(host.scene.objects.back().name, "taken");
}

// Points and polygons go into a pending edit, and the object sees them when done is called with
// error 0. The three cases make identical calls up to that point and differ in how the edit ends.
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
        Host host;
        // The entry point is static and works on the current host, here the one built in this
        // pass, whose scene is still empty.
        EXPECT_EQ(Scene::beginEditEntry(0, 0, 0), nullptr) << "no current object";
        host.command("AddNull line");
        lw::MeshEdit *edit = Scene::beginEditEntry(0, 0, 0);
        ASSERT_NE(edit, nullptr);
        const double a[3] = {1, 2, 3}, b[3] = {4, 5, 6};
        // A braced list is evaluated from left to right, so a surely gets index 0 and b index 1.
        void *ids[2] = {edit->addPoint(edit->state, a), edit->addPoint(edit->state, b)};
        EXPECT_EQ(pointIndex(ids[0]), 0);
        EXPECT_EQ(pointIndex(ids[1]), 1);
        EXPECT_NE(edit->addPolygon(edit->state, 0, nullptr, nullptr, 2, ids), nullptr);
        // pointId(5) stands for a point this edit did not add. One such id makes the whole polygon
        // come back null, and the valid id beside it does not help.
        void *stray[2] = {ids[0], pointId(5)};
        EXPECT_EQ(edit->addPolygon(edit->state, 0, nullptr, nullptr, 2, stray), nullptr);
        if (c.end != End::none) edit->done(edit->state, c.end == End::error ? 1 : 0, 0);

        const SceneObject &object = *host.scene.find("line");
        EXPECT_EQ(object.points.size(), c.points);
        EXPECT_EQ(object.polygons.size(), c.polygons);
        if (c.end == End::ok) {
            EXPECT_EQ(object.points[1], (Vec3{4, 5, 6}));
            EXPECT_EQ(object.polygons[0].points, (std::vector<int>{0, 1}));
        }
        // begin refused, begin, two points, two polygons, and done when there was one
        ASSERT_EQ(host.scene.meshCalls.size(), c.end == End::none ? 6u : 7u);
        // Entry 0 is the refused begin and 1 the good one, 2 and 3 are the points, 4 the good
        // polygon, 5 the one with the stray id, and 6 the done if there was one.
        EXPECT_EQ(host.scene.meshCalls[0].result, nullptr);
        EXPECT_EQ(host.scene.meshCalls[4].ids, (std::vector<void *>{ids[0], ids[1]}));
        EXPECT_TRUE(host.scene.meshCalls[4].surfaceNull);
    }
}

// A module that lives in this process, with one CommandSequence server that builds a segment and
// notes what the host handed it.
struct FakeRun {
    int32_t version = 0;
    lw::HostLookup *lookup = nullptr;
    // Non-null to begin with, so the null expected later shows what the host passed and not a
    // record that was never written.
    void *serverData = reinterpret_cast<void *>(1);
    std::string argument;
    size_t pointsWhenDone = 0;
};
// Global because an activation function is a bare function pointer and has no other place to leave
// its notes for the test.
FakeRun fakeRun;

// Plays the part of a command server: it notes its arguments, builds one segment in the current
// object and returns. A begin that gives null still ends in kActivated, so the command line
// reports success even when nothing was built.
int32_t FakeSegment(int32_t version, lw::HostLookup *lookup, void *local, void *serverData) {
    auto *record = static_cast<lw::CommandRecord *>(local);
    // Assigning the whole record also puts pointsWhenDone back to 0, so a run whose begin is
    // refused cannot show the count of an earlier one. The argument is copied into a string and
    // outlives the host's record.
    fakeRun = {version, lookup, serverData, record->argument};
    lw::MeshEdit *edit = record->beginEdit(0, 0, 0);
    if (!edit) return lw::kActivated;
    const double a[3] = {0, 0, 0}, b[3] = {1, 1, 0};
    void *ids[2] = {edit->addPoint(edit->state, a), edit->addPoint(edit->state, b)};
    edit->addPolygon(edit->state, 0, nullptr, nullptr, 2, ids);
    edit->done(edit->state, 0, 0);
    // Read while the server is still running: finding 2 here means done applied the edit at once
    // and did not wait for the activation to return.
    fakeRun.pointsWhenDone = Host::current()->scene.currentObject()->points.size();
    return lw::kActivated;
}

void *FakeStartup() { return reinterpret_cast<void *>(4); }
void FakeShutdown(void *) {}

// The empty last entry ends the list. The descriptor carries no count, so a reader of the list
// depends on it to know where to stop.
const lw::ServerEntry kFakeServers[] = {
    {.className = lw::kCommandClass, .name = "segment", .activate = &FakeSegment,
     .reserved = nullptr},
    {},
};
const lw::Descriptor kFakeDescriptor =
    lw::MakeDescriptor(&FakeStartup, &FakeShutdown, kFakeServers);

TEST(Command, ModCommandRunsTheServerToItsEndBeforeReturning) {
    // Made from a descriptor in this process, so no library is opened. It is declared before the
    // host and therefore outlives it, which matters because the host is given its address.
    ModuleFile fake(&kFakeDescriptor);
    ASSERT_TRUE(fake.ok()) << fake.status().text();
    Host host;
    host.attach(&fake);
    // The 1 says that the server was found and activated, not that it changed the scene.
    EXPECT_EQ(host.command("ModCommand_segment"), 1) << "no current object: begin gives null";
    EXPECT_TRUE(host.scene.objects.empty());

    ASSERT_EQ(host.command("AddNull stroke"), 1);
    EXPECT_EQ(host.command("ModCommand_segment"), 1);
    EXPECT_EQ(fakeRun.version, lw::kClassVersion);
    EXPECT_EQ(fakeRun.lookup, Host::lookup());
    EXPECT_EQ(fakeRun.serverData, nullptr);
    EXPECT_EQ(fakeRun.argument, "");
    EXPECT_EQ(fakeRun.pointsWhenDone, 2u);
    EXPECT_EQ(host.scene.find("stroke")->polygons.size(), 1u);

    // The prefix is right and a module is attached, but it has no server called "other", so the
    // command gives 0.
    EXPECT_EQ(host.command("ModCommand_other"), 0);
    // The next begin is refused although there is a current object. The stroke keeps the 2 points
    // of the earlier run; a second segment would have made it 4.
    host.scene.failBeginEdit.arm(0);
    EXPECT_EQ(host.command("ModCommand_segment"), 1);
    EXPECT_EQ(host.scene.find("stroke")->points.size(), 2u) << "a refused begin adds nothing";
}

// ---- Panel service ------------------------------------------------------------------------------

std::vector<std::pair<lw::Control *, void *>> fired;
// Notes the control and user data in the global fired, because the host holds an event function as
// a bare pointer without state of its own. Clear fired before counting.
void RecordEvent(lw::Control *control, void *userData) { fired.push_back({control, userData}); }

TEST(Panels, RecordsEveryCallAndTouchesOnlyThePayloadOfTheAttribute) {
    Host host;
    const lw::PanelServices *services = host.panels.service();
    int owner = 0;
    void *panel = services->create("DravelOut", nullptr);
    ASSERT_NE(panel, nullptr);
    lw::ControlDesc desc{lw::kControlBool};
    lw::Control *box = services->addControl(panel, "BoolControl", &desc, "Paint");
    ASSERT_NE(box, nullptr);
    // The address of owner is non-null but was not returned by create. The call is refused and
    // still logged, which is why two addControl entries are expected below.
    EXPECT_EQ(services->addControl(&owner, "ButtonControl", &desc, "Stray"), nullptr);

    lw::Value value;
    // Filling the record with 0xEE first makes bytes that nobody wrote easy to tell from real
    // values.
    memset(&value, 0xEE, sizeof value);
    value.type = lw::kValueInteger;
    value.integer.value = 1;
    box->set(box, lw::kAttrValue, &value);
    // The type code is not set anew for the two pointer attributes: the attribute tells the host
    // which view of the value to read.
    value.pointer.pointer = &owner;
    box->set(box, lw::kAttrUserData, &value);
    value.pointer.pointer = reinterpret_cast<void *>(&RecordEvent);
    box->set(box, lw::kAttrEvent, &value);
    EXPECT_EQ(services->open(panel, 0), 1);

    // get fills the payload only: the type code and the bytes of the other view stay.
    lw::Value got;
    memset(&got, 0xEE, sizeof got);
    box->get(box, lw::kAttrValue, &got);
    EXPECT_EQ(got.integer.value, 1);
    EXPECT_EQ(got.integer.type, static_cast<int32_t>(0xEEEEEEEE));
    // Dividing all ones by 0xFF gives 0x01 in each byte, and times 0xEE that is the fill pattern
    // across the pointer. With 8-byte pointers the pointer view lies clear of the 4-byte integer;
    // with smaller ones the two can share bytes, so the check is skipped.
    if (sizeof(void *) == 8) EXPECT_EQ(reinterpret_cast<uintptr_t>(got.pointer.pointer), ~uintptr_t(0) / 0xFF * 0xEE);
    memset(&got, 0xEE, sizeof got);
    box->get(box, lw::kAttrUserData, &got);
    EXPECT_EQ(got.pointer.pointer, &owner);
    EXPECT_EQ(got.integer.type, static_cast<int32_t>(0xEEEEEEEE));

    using Op = PanelCall::Op;
    // The order of this list fixes the indexes used below: 3 to 5 are the three sets, 6 the open,
    // 7 and 8 the two gets.
    const std::vector<Op> ops = {Op::create, Op::addControl, Op::addControl, Op::set, Op::set,
                                 Op::set,    Op::open,       Op::get,        Op::get};
    std::vector<Op> seen;
    for (const PanelCall &call : host.panels.calls) seen.push_back(call.op);
    EXPECT_EQ(seen, ops);
    const std::vector<PanelCall> &calls = host.panels.calls;
    EXPECT_EQ(calls[0].text, "DravelOut");
    EXPECT_EQ(calls[1].text, "BoolControl");
    EXPECT_EQ(calls[1].descType, lw::kControlBool);
    EXPECT_EQ(calls[2].panel, nullptr) << "a panel the host never made";
    EXPECT_EQ(calls[3].integer, 1);
    EXPECT_EQ(calls[4].pointer, &owner);
    EXPECT_EQ(calls[5].pointer, reinterpret_cast<void *>(&RecordEvent));
    EXPECT_EQ(calls[8].pointer, &owner);
    // Each get and set logs the type code the caller's record held as it came in.
    EXPECT_EQ(calls[3].valueType, lw::kValueInteger);
    // Entry 7 is the get of the value, whose record held nothing but the fill when it came in.
    EXPECT_EQ(calls[7].valueType, static_cast<int32_t>(0xEEEEEEEE));

    // The user unticks the box: the state is stored before the event function runs.
    HostControl *paint = host.panels.control("DravelOut", "Paint");
    ASSERT_EQ(&paint->control, box);
    fired.clear();
    EXPECT_TRUE(host.panels.change(paint, 0));
    EXPECT_EQ(paint->value, 0);
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0], std::make_pair(box, static_cast<void *>(&owner)));
    // Without an event function a press has nothing to call: it returns false and fired stays at
    // one entry.
    paint->event = nullptr;
    EXPECT_FALSE(host.panels.press(paint));
    EXPECT_EQ(fired.size(), 1u);

    // arm counts the calls to let through first: 1 passes "ok" and refuses the next create, while
    // 0 refuses the very next open.
    host.panels.failCreate.arm(1);
    EXPECT_NE(services->create("ok", nullptr), nullptr);
    EXPECT_EQ(services->create("refused", nullptr), nullptr);
    host.panels.failOpen.arm(0);
    EXPECT_EQ(services->open(panel, 0), 0);
}

// ---- Streams and drawing ------------------------------------------------------------------------

TEST(Streams, LoadGivesWhatItHasAndLeavesTheRestAndSaveKeepsEveryWrite) {
    LoadSource source({0.25f, 0.5f});
    float values[3] = {9, 9, 9};
    // Three values are asked for and the source has two, so the return is 2 and the third slot
    // keeps its 9. A caller has to go by the returned count and cannot expect zeros in the rest.
    EXPECT_EQ(source.stream()->readFloats(source.stream()->data, values, 3), 2);
    EXPECT_EQ((std::vector<float>(values, values + 3)), (std::vector<float>{0.25f, 0.5f, 9}));
    EXPECT_EQ(source.stream()->readFloats(source.stream()->data, values, 3), 0);
    ASSERT_EQ(source.reads.size(), 2u);
    // The log keeps the number asked for, even though this second read found the source empty and
    // delivered nothing.
    EXPECT_EQ(source.reads[1].asked, 3);

    SaveSink sink;
    const float out[3] = {0.8f, 0.1f, 0.2f};
    sink.stream()->writeFloats(sink.stream()->data, out, 3);
    // A write of no values still makes an entry, so a test can tell it from a write that did not
    // happen.
    sink.stream()->writeFloats(sink.stream()->data, out, 0);
    ASSERT_EQ(sink.writes.size(), 2u);
    EXPECT_EQ(sink.writes[0].values, (std::vector<float>{0.8f, 0.1f, 0.2f}));
    EXPECT_EQ(sink.writes[1].count, 0);
}

TEST(DrawRecorder, KeepsEveryCallInOrderWithViewportAndContext) {
    // Two by two texels of four bytes each, 16 bytes in all, to match the size 2 given to
    // setTexture.
    const std::vector<unsigned char> texels(2 * 2 * 4, 0x7F);
    for (DrawMode mode : {DrawMode::copyTexels, DrawMode::hashTexels, DrawMode::texturePointer,
                          DrawMode::silent}) {
        SCOPED_TRACE(static_cast<int>(mode));
        DrawRecorder recorder(3, mode);
        const lw::DrawAccess *a = recorder.access();
        EXPECT_EQ(a->viewport, 3);
        const double p[3] = {1, 2, 0.5}, q[3] = {3, 4, 0.5};
        const double uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        const float white[4] = {1, 1, 1, 1};
        // An array and not a literal, so that it can be changed after the call to show whether the
        // recorder took a copy.
        char text[] = "Mode";
        a->point(a->context, p, lw::kSystemWindow);
        a->text(a->context, p, text, 0, lw::kSystemWindow);
        text[0] = 'X';  // the host copied the string during the call
        a->setColor(a->context, white);
        a->setTexture(a->context, 2, texels.data());
        a->setUVs(a->context, uv);
        a->line(a->context, p, q, lw::kSystemWorld);
        a->quad(a->context, p, q, p, q, lw::kSystemWindow);
        // A silent recorder still accepts the calls, it just keeps no record, so there is nothing
        // further to check for this mode.
        if (mode == DrawMode::silent) {
            EXPECT_TRUE(recorder.calls.empty());
            continue;
        }
        ASSERT_EQ(recorder.calls.size(), 7u);
        for (const DrawCall &call : recorder.calls) {
            EXPECT_EQ(call.viewport, 3);
            EXPECT_EQ(call.context, recorder.context());
        }
        EXPECT_EQ(recorder.calls[1].text, "Mode");
        EXPECT_EQ(recorder.of(DrawCall::Op::line)[0]->p[1], (Vec3{3, 4, 0.5}));
        EXPECT_EQ(recorder.of(DrawCall::Op::setUVs)[0]->uv[2], (std::array<double, 2>{1, 1}));
        const DrawCall &texture = recorder.calls[3];
        // copyTexels keeps both a hash and the 16 bytes, hashTexels the hash alone, and
        // texturePointer neither, leaving the hash at 0 and the copy empty.
        EXPECT_EQ(texture.size, 2);
        EXPECT_EQ(texture.texelHash,
                  mode == DrawMode::texturePointer ? 0 : hashTexels(texels.data(), texels.size()));
        EXPECT_EQ(texture.texelCopy.size(), mode == DrawMode::copyTexels ? texels.size() : 0u);
    }
}

// ---- Loading ladder -----------------------------------------------------------------------------

TEST(Ladder, NamesTheStepAndTheFaultOfABrokenDescriptor) {
    // One entry more than kMaxServers and no end entry among them, so the walk over the list has
    // to give up by its own limit.
    lw::ServerEntry endless[kMaxServers + 1];
    for (lw::ServerEntry &e : endless) e = kFakeServers[0];
    lw::ServerEntry reserved[] = {kFakeServers[0], kFakeServers[1]};
    // Any non-null pointer does here; the array is just an address at hand.
    reserved[0].reserved = &endless;
    lw::ServerEntry unnamed[] = {kFakeServers[0], kFakeServers[1]};
    unnamed[0].name = nullptr;

    struct Case {
        const char *name;
        // A std::function because some of the spoilers capture the arrays above by reference;
        // those arrays live until the end of the test.
        std::function<void(lw::Descriptor &)> spoil;
        const char *step;
        const char *says;
    };
    // The unspoiled descriptor comes first as the control: it shows that a later failure comes
    // from the one field changed.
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
        {"reserved", [&](lw::Descriptor &d) { d.servers = reserved; }, kStepServers, "entry 0: reserved"},
        {"unnamed", [&](lw::Descriptor &d) { d.servers = unnamed; }, kStepServers, "entry 0: null server name"},
        {"no end entry", [&](lw::Descriptor &d) { d.servers = endless; }, kStepServers, "no end entry"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case keeps one case's damage out of the next.
        lw::Descriptor descriptor = kFakeDescriptor;
        c.spoil(descriptor);
        std::vector<Server> servers;
        Status status = inspectDescriptor(&descriptor, &servers);
        EXPECT_EQ(status.step, c.step);
        // The sound case expects an empty text, which find locates at position 0 in any message,
        // so this line checks nothing for it and the step above does the work.
        EXPECT_NE(status.message.find(c.says), std::string::npos) << status.message;
        // A failure leaves the list empty even when entries were read before it was found, as with
        // the list that has no end.
        EXPECT_EQ(servers.size(), status.ok() ? 1u : 0u);
    }
}

TEST(Ladder, LoadsTheBuiltModuleAndUnloadsItAgain) {
    ModuleFile missing("no_such_module.dll");
    EXPECT_EQ(missing.status().step, kStepOpen);
    EXPECT_FALSE(missing.status().message.empty());
#ifdef _WIN32
    EXPECT_EQ(loaderPath("/tmp/a/m.dll"), "Z:\\tmp\\a\\m.dll");
    EXPECT_EQ(loaderPath("m.dll"), "m.dll");
#else
    // A bare file name would send the system loader through its library search path; the "./"
    // makes it take the file in the working directory.
    EXPECT_EQ(loaderPath("m.so"), "./m.so");
    EXPECT_EQ(loaderPath("/tmp/m.so"), "/tmp/m.so");
#endif
#ifdef DRAVEL_MODULE_PATH
    // The second round shows that the module can be loaded again after it was unloaded.
    for (int round = 0; round < 2; ++round) {
        {
            // The inner block ends this object's life before the check below it, which expects the
            // library to be gone by then.
            ModuleFile module(DRAVEL_MODULE_PATH);
            ASSERT_TRUE(module.ok()) << module.status().text();
            EXPECT_EQ(module.servers().size(), 4u);
            EXPECT_EQ(module.startupValue(), reinterpret_cast<void *>(4));
            EXPECT_TRUE(ModuleFile::resident(DRAVEL_MODULE_PATH));
            // No server is called "nobody", so the search fails with kNoServer and the null local
            // record has no server to go to.
            Activation none = module.activate("MasterHandler", "nobody", 4, Host::lookup(), nullptr);
            EXPECT_EQ(none.code, kNoServer);
            EXPECT_EQ(none.status.step, kStepActivate);
        }
        EXPECT_FALSE(ModuleFile::resident(DRAVEL_MODULE_PATH)) << "round " << round;
    }
#endif
}

}  // namespace
}  // namespace standin
