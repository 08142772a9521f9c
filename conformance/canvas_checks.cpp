// Check groups Canvas and LayerEvent: a canvas instance from create to destroy as the host sees
// it (what it saves, describes and draws; what load, copy and destroy do to that), and the
// handler event that re-picks the canvas's layers when the time changes.
#include <gtest/gtest.h>

#include <float.h>
#include <stdint.h>

#include <algorithm>
#include <bit>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "conformance/conformance.h"
#include "conformance/faults.h"
#include "conformance/observed.h"
#include "conformance/painting.h"
#include "standin/session.h"

namespace conformance {
namespace {

const std::vector<standin::WindowPoint> kStrokeA = {{100, 100}, {120, 130}, {140, 160}};
const std::vector<standin::WindowPoint> kStrokeB = {{300, 200}, {330, 150}};
const std::vector<standin::WindowPoint> kStrokeC = {{50, 400}, {70, 380}, {90, 360}, {110, 340}};

std::vector<uint32_t> bits(const std::vector<float> &values) {
    std::vector<uint32_t> out;
    for (float v : values) out.push_back(std::bit_cast<uint32_t>(v));
    return out;
}

void load(standin::HandlerServer &handler, void *instance, std::vector<float> values) {
    standin::LoadSource source(std::move(values));
    EXPECT_EQ(handler.load(instance, source), nullptr);
}

// ---- Canvas -------------------------------------------------------------------------------------

class Canvas : public StartedSession {};

TEST_F(Canvas, NewInstanceSavesPointEightThriceDescribesItselfAndDrawsNothingOfItsOwn) {
    OwnedInstance other(s.handler);
    ASSERT_NE(other.get(), nullptr);

    const char *result = "not called";
    Saved saved = save(s.handler, s.instance, &result);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(saved.counts, std::vector<int32_t>{3}) << "one write of three floats";
    EXPECT_EQ(bits(saved.values), bits({0.8f, 0.8f, 0.8f}));
    for (float v : saved.values) EXPECT_DOUBLE_EQ(static_cast<double>(v), 0.800000011920929);

    for (void *instance : {s.instance, other.get()}) {
        EXPECT_STREQ(s.handler.describe(instance), "kesmo_Dravel");
        EXPECT_EQ(s.handler.flags(instance), 0u);
        auto drawn = drawOf(s, instance);
        EXPECT_EQ(statusLine(*drawn), "Mode: Vector Painting: off");
        EXPECT_TRUE(strokeLines(*drawn).empty());
        auto textures = drawn->of(standin::DrawCall::Op::setTexture);
        ASSERT_EQ(textures.size(), 1u);
        EXPECT_EQ(textures[0]->size, 512);
        EXPECT_EQ(textures[0]->texelHash, zeroTextureHash()) << "a new block's pixels are zero";
    }
    EXPECT_NE(texturePointer(*drawOf(s, s.instance)), texturePointer(*drawOf(s, other.get())))
        << "each new instance has a block of its own";
}

TEST_F(Canvas, LoadThenSaveGivesTheLoadedFloatsBackBitForBit) {
    const std::vector<std::vector<float>> cases = {
        {0.8f, 0.8f, 0.8f},
        {0.1f, -2.5f, 1e30f},
        {-0.0f, FLT_TRUE_MIN, FLT_MAX},
    };
    for (const auto &values : cases) {
        SCOPED_TRACE(::testing::PrintToString(values));
        standin::LoadSource source(values);
        EXPECT_EQ(s.handler.load(s.instance, source), nullptr);
        ASSERT_EQ(source.reads.size(), 1u) << "one read of the three values";
        EXPECT_EQ(source.reads[0].asked, 3);
        Saved saved = save(s.handler, s.instance);
        EXPECT_EQ(saved.counts, std::vector<int32_t>{3});
        EXPECT_EQ(bits(saved.values), bits(values));
    }

    // What one instance saves, another loads and saves again unchanged.
    OwnedInstance fresh(s.handler), reloaded(s.handler);
    load(s.handler, reloaded.get(), save(s.handler, fresh.get()).values);
    EXPECT_EQ(bits(save(s.handler, reloaded.get()).values), bits({0.8f, 0.8f, 0.8f}));
}

TEST_F(Canvas, ShortLoadKeepsEachValueTheStreamDidNotSupply) {
    struct Case {
        const char *name;
        bool loadedBefore;  // the former values are 1, 2, 3 rather than the new instance's
        size_t supplied;    // of 7, 8, 9
        std::vector<float> saved;
    };
    const Case cases[] = {
        {"none supplied", true, 0, {1, 2, 3}},
        {"one supplied", true, 1, {7, 2, 3}},
        {"two supplied", true, 2, {7, 8, 3}},
        {"all supplied", true, 3, {7, 8, 9}},
        {"none supplied to a new instance", false, 0, {0.8f, 0.8f, 0.8f}},
        {"one supplied to a new instance", false, 1, {7, 0.8f, 0.8f}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OwnedInstance instance(s.handler);
        if (c.loadedBefore) load(s.handler, instance.get(), {1, 2, 3});
        std::vector<float> offered = {7, 8, 9};
        offered.resize(c.supplied);
        load(s.handler, instance.get(), offered);
        EXPECT_EQ(bits(save(s.handler, instance.get()).values), bits(c.saved));
    }
}

TEST_F(Canvas, LoadAndSaveLeaveStrokesAndSwitchesAsTheyWere) {
    ASSERT_TRUE(s.setPaint(true));
    s.stroke(0, kStrokeA);
    s.stroke(0, kStrokeB);
    const auto before = drawnLines(*s.draw(0));

    load(s.handler, s.instance, {1, 2, 3});
    save(s.handler, s.instance);
    EXPECT_EQ(drawnLines(*s.draw(0)), before);

    // A new instance that is loaded starts from create's values, whatever another one holds.
    OwnedInstance loaded(s.handler);
    load(s.handler, loaded.get(), {1, 2, 3});
    auto drawn = drawOf(s, loaded.get());
    EXPECT_TRUE(strokeLines(*drawn).empty());
    EXPECT_EQ(statusLine(*drawn), "Mode: Vector Painting: off");
}

TEST_F(Canvas, CopyMakesTheDestinationDrawSaveAndRecordLikeTheSource) {
    ASSERT_TRUE(s.setPaint(true));
    s.stroke(0, kStrokeA);
    s.stroke(0, kStrokeB);
    load(s.handler, s.instance, {1, 2, 3});
    ASSERT_EQ(s.tool.dirty(), 1) << "a stored point set the source's dirty flag";
    const auto source = drawnLines(*s.draw(0));

    OwnedInstance target(s.handler);
    ASSERT_NE(target.get(), nullptr);
    const unsigned char *former = texturePointer(*drawOf(s, target.get()));
    EXPECT_EQ(s.handler.copy(target.get(), s.instance), nullptr);

    auto drawn = drawOf(s, target.get());
    EXPECT_EQ(drawnLines(*drawn), source) << "strokes, status, corners and texture pointer";
    EXPECT_NE(texturePointer(*drawn), former);
    EXPECT_EQ(bits(save(s.handler, target.get()).values), bits({1, 2, 3}));
    s.tool.local.instance = target.get();
    EXPECT_EQ(s.tool.dirty(), 1) << "the copy carries the dirty flag";

    // Strokes live in each record: the copy records on after the source's strokes, and the
    // source does not see it.
    s.stroke(0, kStrokeC);
    s.tool.local.instance = s.instance;
    const auto targetStrokes = strokeLines(*drawOf(s, target.get()));
    const auto sourceStrokes = strokeLines(*s.draw(0));
    EXPECT_EQ(targetStrokes.size(), sourceStrokes.size() + kStrokeC.size());
    EXPECT_TRUE(std::equal(sourceStrokes.begin(), sourceStrokes.end(), targetStrokes.begin()));
    EXPECT_EQ(drawnLines(*s.draw(0)), source);
}

TEST_F(Canvas, CopyOfAnInstanceOntoItselfChangesNothing) {
    ASSERT_TRUE(s.setPaint(true));
    s.stroke(0, kStrokeA);
    load(s.handler, s.instance, {1, 2, 3});
    const auto before = drawnLines(*s.draw(0));

    EXPECT_EQ(s.handler.copy(s.instance, s.instance), nullptr);
    EXPECT_EQ(drawnLines(*s.draw(0)), before) << "the texture is still there to be read";
    EXPECT_EQ(bits(save(s.handler, s.instance).values), bits({1, 2, 3}));
    // The session's destroy must still find the block the instance holds.
}

TEST_F(Canvas, DestroyOfNullDoesNothing) {
    s.handler.destroy(nullptr);
    EXPECT_EQ(statusLine(*s.draw(0)), "Mode: Vector Painting: off");
}

// A bitmap block lives while any instance refers to it and goes with the last one. Each scenario
// runs copies and destroys over three instances, then draws every survivor: its texture must be
// readable and all zero (a released block shows under AddressSanitizer), and two survivors share a
// texture exactly when the copies gave them one block. A block nobody refers to any more must be
// gone by the end (LeakSanitizer).
TEST_F(Canvas, BitmapBlocksLiveAsLongAsAnInstanceRefersToThem) {
    struct Step {
        enum { copy, destroy } op;
        int to;    // copy's destination, or the instance destroyed
        int from;  // copy's source
    };
    struct Scenario {
        const char *name;
        std::vector<Step> steps;
    };
    using S = Step;
    const Scenario scenarios[] = {
        {"source of a copy destroyed", {{S::copy, 1, 0}, {S::destroy, 0, 0}}},
        {"copy destroyed", {{S::copy, 1, 0}, {S::destroy, 1, 0}}},
        {"copied back", {{S::copy, 1, 0}, {S::copy, 0, 1}, {S::destroy, 1, 0}}},
        {"copied twice", {{S::copy, 1, 0}, {S::copy, 1, 0}, {S::destroy, 0, 0}}},
        {"a sharer onto itself", {{S::copy, 1, 0}, {S::copy, 1, 1}, {S::destroy, 0, 0}}},
        {"chain", {{S::copy, 1, 0}, {S::copy, 2, 1}, {S::destroy, 0, 0}, {S::destroy, 1, 0}}},
        {"shared block's holders all moved on",
         {{S::copy, 1, 0}, {S::copy, 0, 2}, {S::copy, 1, 2}, {S::destroy, 2, 0}}},
    };
    for (const Scenario &scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        void *instances[3];
        int block[3];  // which block each instance should show; -1: destroyed
        for (int i = 0; i < 3; ++i) {
            instances[i] = s.handler.create();
            ASSERT_NE(instances[i], nullptr);
            block[i] = i;
        }
        for (const Step &step : scenario.steps) {
            if (step.op == Step::copy) {
                EXPECT_EQ(s.handler.copy(instances[step.to], instances[step.from]), nullptr);
                block[step.to] = block[step.from];
            } else {
                s.handler.destroy(instances[step.to]);
                block[step.to] = -1;
            }
        }
        const unsigned char *texture[3] = {};
        for (int i = 0; i < 3; ++i) {
            if (block[i] < 0) continue;
            auto drawn = drawOf(s, instances[i]);
            auto textures = drawn->of(standin::DrawCall::Op::setTexture);
            ASSERT_EQ(textures.size(), 1u);
            EXPECT_EQ(textures[0]->texelHash, zeroTextureHash()) << "instance " << i;
            texture[i] = textures[0]->texels;
        }
        for (int i = 0; i < 3; ++i)
            for (int j = i + 1; j < 3; ++j)
                if (block[i] >= 0 && block[j] >= 0)
                    EXPECT_EQ(texture[i] == texture[j], block[i] == block[j])
                        << "instances " << i << " and " << j;
        for (int i = 0; i < 3; ++i)
            if (block[i] >= 0) s.handler.destroy(instances[i]);
    }
}

TEST_F(Canvas, CreateGivesNullAndKeepsNothingWhenEitherAllocationFails) {
    ASSERT_TRUE(module().ok()) << module().status().text();
    if (!allocationFaults(module())) GTEST_SKIP() << "the module file has no allocation fault hook";

    for (const CreateAllocation &c : kCreateAllocations) {
        SCOPED_TRACE(c.name);
        ArmedFault armed(module(), c.nth);
        EXPECT_EQ(s.handler.create(), nullptr);  // a leak of the other allocation shows in LSan
    }
    OwnedInstance after(s.handler);
    ASSERT_NE(after.get(), nullptr) << "creates work again once allocations succeed";
    EXPECT_NE(texturePointer(*drawOf(s, after.get())), nullptr);
}

// ---- LayerEvent ---------------------------------------------------------------------------------

// Runs the event on a canvas that has a stroke and checks what the host can see of the layers:
// the result is 0.0, the draw is the same call for call (the same texture, the same strokes), and
// the next stroke is recorded into the layer that is drawn.
void expectLayersKept(standin::Session &s, const std::function<double()> &event) {
    ASSERT_TRUE(s.setPaint(true));
    s.stroke(0, kStrokeA);
    const auto before = drawnLines(*s.draw(0));

    EXPECT_EQ(event(), 0.0);
    EXPECT_EQ(drawnLines(*s.draw(0)), before);

    const auto strokesBefore = strokeLines(*s.draw(0));
    s.stroke(0, kStrokeB);
    const auto strokesAfter = strokeLines(*s.draw(0));
    EXPECT_EQ(strokesAfter.size(), strokesBefore.size() + kStrokeB.size());
    EXPECT_TRUE(std::equal(strokesBefore.begin(), strokesBefore.end(), strokesAfter.begin()));
    EXPECT_EQ(bits(save(s.handler, s.instance).values), bits({0.8f, 0.8f, 0.8f}));
}

TEST(LayerEvent, CodesOtherThanTimeChangedReturnZeroAndChangeNothing) {
    const int32_t codes[] = {0,
                             1,
                             3,
                             4,
                             -1,
                             -2,
                             std::numeric_limits<int32_t>::max(),
                             std::numeric_limits<int32_t>::min()};
    for (int32_t code : codes) {
        SCOPED_TRACE("code " + std::to_string(code));
        standin::Session s(module());
        ASSERT_TRUE(s.start()) << s.status().text();
        s.host.interfaceInfo.currentTime = 1.5;  // frame 30, were the code 2
        expectLayersKept(s, [&] { return s.handler.event(s.instance, code); });
    }
}

TEST(LayerEvent, TimeChangedReturnsZeroAndKeepsTheOneLayerOfEachKindCurrent) {
    struct Case {
        const char *name;
        double time;
        double framesPerSecond;
    };
    const Case cases[] = {
        {"1.5 s at 30 fps is frame 30", 1.5, 30},
        {"0.5 s is frame 0", 0.5, 30},
        {"-0.5 s is frame 0", -0.5, 30},
        {"time 0", 0.0, 30},
        {"2 s at 24 fps", 2.0, 24},
        {"-3 s: a negative frame", -3.0, 25},
        {"fractional rate", 1.0, 29.97},
        {"no frames per second", 5.0, 0.0},
        {"a frame beyond 32 bits", 1e10, 30},
        {"a frame below 32 bits", -1e10, 30},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        standin::Session s(module());
        ASSERT_TRUE(s.start()) << s.status().text();
        s.host.interfaceInfo.currentTime = c.time;
        s.host.sceneInfo.framesPerSecond = c.framesPerSecond;
        expectLayersKept(s, [&] { return s.handler.event(s.instance, lw::kEventTimeChanged); });
    }
}

TEST(LayerEvent, WithoutInterfaceOrSceneInfoTimeChangedReturnsZeroAndChangesNothing) {
    const std::vector<std::vector<std::string>> withheld = {
        {lw::kInterfaceInfoName},
        {lw::kSceneInfoName},
        {lw::kInterfaceInfoName, lw::kSceneInfoName},
    };
    for (const auto &names : withheld) {
        SCOPED_TRACE(::testing::PrintToString(names));
        standin::Session s(module());
        for (const std::string &name : names) s.host.withhold(name);
        ASSERT_TRUE(s.start()) << s.status().text();
        s.host.interfaceInfo.currentTime = 1.5;
        expectLayersKept(s, [&] { return s.handler.event(s.instance, lw::kEventTimeChanged); });
    }
}

}  // namespace
}  // namespace conformance
