// Allocation failures, one at a time, in the fault-injection build of the module
// (kesmo_dravel_faults): create's record, create's bitmap block and the helper's id array. The
// module allocates nothing else, and these tests hold it to that by counting: an allocation
// armed to fail must still be pending after everything that is meant not to allocate.
//
// Leaks are caught by LeakSanitizer at exit in the native-asan build; the native build compares
// the C heap's totals around each failed create.
#include <gtest/gtest.h>

#include <malloc.h>

#include <string>
#include <vector>

#include "conformance/faults.h"
#include "conformance/observed.h"
#include "conformance/painting.h"
#include "standin/session.h"
#include "standin/streams.h"

namespace {

const standin::ModuleFile &faultsModule() {
    return standin::sharedModule(DRAVEL_FAULTS_MODULE_PATH);
}

// The hook of the loaded file; null when the file has none.
conformance::FailAllocation *hook() { return conformance::allocationFaults(faultsModule()); }

// The nth allocation from now armed to fail in the fault-injection module.
struct Armed : conformance::ArmedFault {
    explicit Armed(int nth) : ArmedFault(faultsModule(), nth) {}
};

// Bytes the C heap holds, mapped blocks included. AddressSanitizer keeps its own heap; there
// LeakSanitizer does the counting.
size_t heapInUse() {
#if defined(__SANITIZE_ADDRESS__)
    return 0;
#else
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

const std::vector<std::vector<standin::WindowPoint>> kStrokes = {
    {{100, 100}, {120, 130}, {140, 160}},
    {{300, 200}, {330, 150}},
    {{50, 400}},
};

class Faults : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(faultsModule().ok()) << faultsModule().status().text();
        ASSERT_NE(hook(), nullptr) << "the fault-injection build exports dravel_fail_allocation";
        ASSERT_TRUE(s.start()) << s.status().text();
        ASSERT_TRUE(s.setPaint(true));
    }

    // A whole round on a new canvas: the strokes are drawn and frozen into a mesh of all their
    // points, so the module works after whatever failed before.
    void expectWholeRound() {
        standin::Session round(faultsModule());
        ASSERT_TRUE(round.start()) << round.status().text();
        ASSERT_TRUE(round.setPaint(true));
        size_t points = 0;
        std::vector<conformance::Stroke> expected;
        for (const auto &stroke : kStrokes) {
            round.stroke(0, stroke);
            expected.push_back(conformance::pixelsOf(stroke));
            points += stroke.size();
        }
        EXPECT_EQ(conformance::strokesIn(*round.draw(0, standin::DrawMode::texturePointer)),
                  expected);
        ASSERT_TRUE(round.pressFreeze());
        const standin::SceneObject *object = round.host.scene.find("dravelObj_0");
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(object->points.size(), points);
    }

    standin::Session s{faultsModule()};
};

TEST_F(Faults, CreateGivesNullAndKeepsNothingWhenEitherOfItsAllocationsFails) {
    for (const conformance::CreateAllocation &c : conformance::kCreateAllocations) {
        SCOPED_TRACE(c.name);
        {
            Armed armed(c.nth);
            const size_t before = heapInUse();
            EXPECT_EQ(s.handler.create(), nullptr);
            EXPECT_EQ(heapInUse(), before) << "the record is released when the block fails";
        }
        expectWholeRound();
    }
}

// The nth helper run fails to get its id array: that stroke's edit begins and ends with nothing
// in it, the helper still succeeds, and the strokes before and after it are built. So each run
// with points makes exactly one allocation.
TEST_F(Faults, TheHelperWithoutItsIdArrayEndsItsEditEmptyAndTheOtherStrokesAreBuilt) {
    for (const auto &stroke : kStrokes) s.stroke(0, stroke);
    for (int failed = 0; failed < static_cast<int>(kStrokes.size()); ++failed) {
        SCOPED_TRACE("stroke " + std::to_string(failed) + " without its id array");
        s.host.scene.meshCalls.clear();
        s.host.commands.clear();
        {
            Armed armed(failed + 1);
            ASSERT_TRUE(s.pressFreeze());
        }
        using Op = standin::MeshCall::Op;
        std::vector<std::vector<Op>> edits;
        for (const standin::MeshCall &call : s.host.scene.meshCalls) {
            if (call.op == Op::begin) edits.emplace_back();
            ASSERT_FALSE(edits.empty());
            edits.back().push_back(call.op);
        }
        ASSERT_EQ(edits.size(), kStrokes.size());
        for (size_t i = 0; i < kStrokes.size(); ++i) {
            const size_t n = kStrokes[i].size();
            std::vector<Op> built = {Op::begin};
            if (static_cast<int>(i) != failed) {
                built.insert(built.end(), n, Op::addPoint);
                built.insert(built.end(), n - 1, Op::addPolygon);
            }
            built.push_back(Op::done);
            EXPECT_EQ(edits[i], built) << "edit " << i;
        }
        for (const standin::CommandCall &call : s.host.commands)
            EXPECT_EQ(call.result, 1) << call.line;
        size_t points = 0;
        for (size_t i = 0; i < kStrokes.size(); ++i)
            if (static_cast<int>(i) != failed) points += kStrokes[i].size();
        EXPECT_EQ(s.host.scene.find("dravelObj_0")->points.size(), points);
    }
    expectWholeRound();
}

// Everything but create and a helper run with points is meant to allocate nothing: with the next
// allocation armed to fail, all of it runs, and the next create is still the one that fails.
TEST_F(Faults, NothingElseAllocates) {
    void *other = s.handler.create();
    ASSERT_NE(other, nullptr);
    Armed armed(1);
    ASSERT_TRUE(armed.ok());

    // Activations, strokes up to a full one, the overlay, reset, the small slots.
    EXPECT_TRUE(s.handler.activate().ok());
    EXPECT_TRUE(s.tool.activate(s.instance).ok());
    EXPECT_TRUE(s.panel.activate(s.instance).ok());
    ASSERT_TRUE(s.setPaint(true));
    std::vector<standin::WindowPoint> full;
    for (int k = 0; k < 1000; ++k) full.push_back({0.5 + 11 * k, 0.5 + 11 * k});
    s.stroke(0, full);
    for (const auto &stroke : kStrokes) s.stroke(1, stroke);
    s.draw(0, standin::DrawMode::texturePointer);
    standin::Vec3 handle;
    s.tool.handle(s.host.viewports.event(0, 1, 1), 0, &handle);
    s.tool.dirty();
    s.tool.help(s.host.viewports.event(0, 1, 1));
    // The canvas's own operations.
    standin::LoadSource source({1, 2, 3});
    s.handler.load(s.instance, source);
    standin::SaveSink sink;
    s.handler.save(s.instance, sink);
    s.handler.event(s.instance);
    s.handler.describe(s.instance);
    s.handler.copy(other, s.instance);
    s.handler.copy(s.instance, s.instance);
    s.handler.destroy(other);
    // Freeze Frame with no strokes runs no helper.
    s.tool.reset(s.host.viewports.event(0, 1, 1));
    ASSERT_TRUE(s.pressFreeze());

    EXPECT_EQ(s.handler.create(), nullptr) << "the armed allocation was still pending";
}

}  // namespace
