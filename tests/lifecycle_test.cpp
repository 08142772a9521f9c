// Lifecycle abuse: create, copy and destroy in every order over several instances, copies onto
// themselves, sources destroyed before their copies are drawn, the tool drawing on copies, and
// panels bound to instances that copies overwrite. Each instance must keep strokes of its own,
// and a texture that is still there when the host reads it (run under AddressSanitizer and
// valgrind: a released bitmap block shows as a use after free, a forgotten one as a leak).
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "conformance/observed.h"
#include "conformance/painting.h"
#include "standin/session.h"

namespace {

constexpr int kSlots = 3;
constexpr size_t kTextureBytes = 512 * 512 * 4;
constexpr size_t kPageBytes = 4096;

struct Op {
    enum Kind { copy, recreate, stroke } kind;
    int to;
    int from;  // copy only
};

std::string describe(const std::vector<Op> &ops) {
    std::string text;
    for (const Op &op : ops) {
        if (!text.empty()) text += ", ";
        switch (op.kind) {
        case Op::copy:
            text += "copy " + std::to_string(op.from) + " onto " + std::to_string(op.to);
            break;
        case Op::recreate: text += "destroy and create " + std::to_string(op.to); break;
        case Op::stroke: text += "stroke on " + std::to_string(op.to); break;
        }
    }
    return text;
}

// Every operation on three slots: each copy (onto itself too), each destroy followed by a create
// in its place, each stroke.
std::vector<Op> everyOp() {
    std::vector<Op> ops;
    for (int to = 0; to < kSlots; ++to)
        for (int from = 0; from < kSlots; ++from) ops.push_back({Op::copy, to, from});
    for (int slot = 0; slot < kSlots; ++slot) ops.push_back({Op::recreate, slot, 0});
    for (int slot = 0; slot < kSlots; ++slot) ops.push_back({Op::stroke, slot, 0});
    return ops;
}

// The slots are alike, so of sequences that differ only in how the slots are numbered one is
// enough: the one whose slots are first named in the order 0, 1, 2.
bool canonical(const std::vector<Op> &sequence) {
    int number[kSlots] = {-1, -1, -1};
    int named = 0;
    auto inOrder = [&](int slot) {
        if (number[slot] < 0) number[slot] = named++;
        return number[slot] == slot;
    };
    for (const Op &op : sequence) {
        if (!inOrder(op.to)) return false;
        if (op.kind == Op::copy && !inOrder(op.from)) return false;
    }
    return true;
}

// Reads one byte of every page of the texture, and its last byte, as the host's read would.
unsigned touch(const unsigned char *texels) {
    volatile unsigned sum = 0;
    for (size_t at = 0; at < kTextureBytes; at += kPageBytes) sum = sum + texels[at];
    sum = sum + texels[kTextureBytes - 1];
    return sum;
}

class Lifecycle : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(module().ok()) << module().status().text();
        ASSERT_TRUE(s.start()) << s.status().text();
    }

    static const standin::ModuleFile &module() { return standin::sharedModule(DRAVEL_MODULE_PATH); }

    // A new canvas with a panel of its own and painting on.
    void *fresh() {
        void *canvas = s.handler.create();
        EXPECT_NE(canvas, nullptr);
        EXPECT_TRUE(s.panel.activate(canvas).ok());
        EXPECT_TRUE(s.setPaint(true));
        return canvas;
    }

    // A stroke that no other stroke of the run has: n points from a corner of its own.
    std::vector<standin::WindowPoint> nextStroke(int points) {
        const double x = 20 + 37 * (strokesMade_ % 13), y = 15 + 29 * (strokesMade_ % 11);
        ++strokesMade_;
        std::vector<standin::WindowPoint> stroke;
        for (int k = 0; k < points; ++k) stroke.push_back({x + 12 * k + 0.5, y + 12 * k + 0.5});
        return stroke;
    }

    std::unique_ptr<standin::DrawRecorder> drawOf(void *canvas) {
        s.tool.local.instance = canvas;
        return s.draw(0, standin::DrawMode::texturePointer);
    }

    standin::Session s{module()};
    int strokesMade_ = 0;
};

// What each slot should show: its strokes, and which bitmap block it refers to.
struct Model {
    std::array<std::vector<conformance::Stroke>, kSlots> strokes;
    std::array<int, kSlots> block;
};

// Three instances, then every sequence of three operations on them (up to renumbering the
// instances), then each draws: its own strokes, a texture the host can read, shared with
// another instance's exactly when copies gave them one block. Then all are destroyed.
TEST_F(Lifecycle, EverySequenceOfThreeOperationsKeepsEachInstanceItsOwn) {
    const std::vector<Op> ops = everyOp();
    for (const Op &first : ops)
        for (const Op &second : ops)
            for (const Op &third : ops) {
                const std::vector<Op> sequence = {first, second, third};
                if (!canonical(sequence)) continue;
                SCOPED_TRACE(describe(sequence));
                std::array<void *, kSlots> live{};
                Model model{};
                int blocks = 0;
                for (int i = 0; i < kSlots; ++i) {
                    live[i] = fresh();
                    model.block[i] = blocks++;
                }
                for (const Op &op : sequence) {
                    switch (op.kind) {
                    case Op::copy:
                        EXPECT_EQ(s.handler.copy(live[op.to], live[op.from]), nullptr);
                        model.strokes[op.to] = model.strokes[op.from];
                        model.block[op.to] = model.block[op.from];
                        break;
                    case Op::recreate:
                        s.handler.destroy(live[op.to]);
                        live[op.to] = fresh();
                        model.strokes[op.to].clear();
                        model.block[op.to] = blocks++;
                        break;
                    case Op::stroke: {
                        const auto points = nextStroke(2 + op.to);
                        s.tool.local.instance = live[op.to];
                        EXPECT_EQ(s.stroke(0, points), 1);
                        model.strokes[op.to].push_back(conformance::pixelsOf(points));
                        break;
                    }
                    }
                }
                std::array<const unsigned char *, kSlots> texture{};
                for (int i = 0; i < kSlots; ++i) {
                    auto drawn = drawOf(live[i]);
                    EXPECT_EQ(conformance::strokesIn(*drawn), model.strokes[i]) << "slot " << i;
                    texture[i] = conformance::texturePointer(*drawn);
                    ASSERT_NE(texture[i], nullptr) << "slot " << i;
                    touch(texture[i]);
                }
                for (int i = 0; i < kSlots; ++i)
                    for (int j = i + 1; j < kSlots; ++j)
                        EXPECT_EQ(texture[i] == texture[j], model.block[i] == model.block[j])
                            << "slots " << i << " and " << j << " share a texture";
                for (void *canvas : live) s.handler.destroy(canvas);
                if (HasFailure()) return;
            }
}

// Each panel stays bound to the instance it was built for, whatever copies do to the records:
// its box switches painting for that instance only, and its Freeze Frame freezes that
// instance's strokes, the copied ones after a copy.
TEST_F(Lifecycle, PanelsKeepDrivingTheirOwnInstancesAcrossCopies) {
    void *a = fresh();
    standin::Panel *panelA = s.host.panels.find(dravel::kPanelTitle);
    void *b = fresh();
    standin::Panel *panelB = s.host.panels.find(dravel::kPanelTitle);
    ASSERT_TRUE(a && b && panelA && panelB && panelA != panelB);

    s.tool.local.instance = a;
    const auto strokeA = nextStroke(3);
    s.stroke(0, strokeA);
    s.tool.local.instance = b;
    s.stroke(0, nextStroke(4));
    EXPECT_EQ(s.handler.copy(b, a), nullptr);

    // B now holds A's strokes; B's box turns painting off for B alone.
    s.host.panels.change(panelB->control(dravel::kPaintLabel), 0);
    s.tool.local.instance = b;
    EXPECT_EQ(s.tool.down(s.host.viewports.event(0, 300, 300)), 0) << "painting is off for B";
    s.tool.up(s.host.viewports.event(0, 300, 300));
    s.tool.local.instance = a;
    const auto secondA = nextStroke(2);
    EXPECT_EQ(s.stroke(0, secondA), 1) << "painting is still on for A";

    s.host.panels.press(panelB->control(dravel::kFreezeLabel));
    ASSERT_NE(s.host.scene.currentObject(), nullptr);
    EXPECT_EQ(s.host.scene.currentObject()->points.size(), strokeA.size())
        << "B froze the strokes it copied";
    s.host.panels.press(panelA->control(dravel::kFreezeLabel));
    ASSERT_EQ(s.host.scene.objects.size(), 2u);
    EXPECT_EQ(s.host.scene.currentObject()->points.size(), strokeA.size() + secondA.size());

    EXPECT_EQ(conformance::strokesIn(*drawOf(b)),
              std::vector<conformance::Stroke>{conformance::pixelsOf(strokeA)});
    s.handler.destroy(a);
    touch(conformance::texturePointer(*drawOf(b)));
    s.handler.destroy(b);
}

}  // namespace
