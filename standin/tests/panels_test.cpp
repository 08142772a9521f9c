// The stand-in host's panel service: every call logged, only the payload of an attribute touched,
// and the user's side.
#include <string.h>

#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "standin/host.h"

namespace standin {
namespace {

std::vector<std::pair<lw::Control *, void *>> fired;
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
    EXPECT_EQ(services->addControl(&owner, "ButtonControl", &desc, "Stray"), nullptr);

    lw::Value value;
    memset(&value, 0xEE, sizeof value);
    value.type = lw::kValueInteger;
    value.integer.value = 1;
    box->set(box, lw::kAttrValue, &value);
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
    if (sizeof(void *) == 8)
        EXPECT_EQ(reinterpret_cast<uintptr_t>(got.pointer.pointer), ~uintptr_t(0) / 0xFF * 0xEE);
    memset(&got, 0xEE, sizeof got);
    box->get(box, lw::kAttrUserData, &got);
    EXPECT_EQ(got.pointer.pointer, &owner);
    EXPECT_EQ(got.integer.type, static_cast<int32_t>(0xEEEEEEEE));

    using Op = PanelCall::Op;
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
    EXPECT_EQ(calls[7].valueType, static_cast<int32_t>(0xEEEEEEEE));

    // The user unticks the box: the state is stored before the event function runs.
    HostControl *paint = host.panels.control("DravelOut", "Paint");
    ASSERT_EQ(&paint->control, box);
    fired.clear();
    EXPECT_TRUE(host.panels.change(paint, 0));
    EXPECT_EQ(paint->value, 0);
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0], std::make_pair(box, static_cast<void *>(&owner)));
    paint->event = nullptr;
    EXPECT_FALSE(host.panels.press(paint));
    EXPECT_EQ(fired.size(), 1u);

    host.panels.failCreate.arm(2);
    EXPECT_NE(services->create("ok", nullptr), nullptr);
    EXPECT_EQ(services->create("refused", nullptr), nullptr);
    host.panels.failOpen.arm(1);
    EXPECT_EQ(services->open(panel, 0), 0);
}

}  // namespace
}  // namespace standin
