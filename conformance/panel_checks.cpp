// Check group Panel: the panel activation's versions, the exact calls it makes into the host's
// panel service and controls, and what the "Paint" check box then does to the canvas it is bound
// to, with one panel or several, and without the services it needs.
#include <gtest/gtest.h>

#include <stdio.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "conformance/conformance.h"
#include "conformance/observed.h"
#include "standin/session.h"

namespace conformance {
namespace {

using Call = standin::PanelCall;
using Names = std::vector<std::pair<const void *, std::string>>;

// Null is tested before the list is searched, so an entry with a null pointer could never match. A
// pointer missing from `names` reads "function", even when it is an instance, so a check that
// expects instances in its lines must list them.
std::string nameOf(const void *pointer, const Names &names) {
    if (!pointer) return "null";
    for (const auto &[known, name] : names)
        if (known == pointer) return name;
    return "function";  // event functions are the module's own; the checks compare them apart
}

// Finds the panel by address in the host's own list, so the number is its position there. A null
// pointer matches no entry and gives "(no panel)", the text a failed create is expected to show.
std::string panelName(const standin::Panels &panels, const standin::Panel *panel) {
    for (size_t i = 0; i < panels.panels.size(); ++i)
        if (panels.panels[i].get() == panel) return "panel " + std::to_string(i);
    return "(no panel)";
}

// The module's calls into the panel service and its controls from call number `from` on, with
// panels numbered in the order they were made and pointers named by `names`.
std::vector<std::string> panelCalls(const standin::Panels &panels, const Names &names,
                                    size_t from = 0) {
    // A check that takes the size of the call log before a step and passes it as `from` sees only
    // the calls of that step. When `from` equals the size the result is empty, which is how a step
    // that must make no calls is judged.
    std::vector<std::string> lines;
    for (size_t i = from; i < panels.calls.size(); ++i) {
        const Call &c = panels.calls[i];
        const std::string panel = panelName(panels, c.panel);
        // The panel is part of the control's name because every panel built here has a box
        // labelled "Paint"; the label alone would not tell two boxes apart.
        const std::string control = c.control ? c.control->label + " of " + panel : "(none)";
        char text[64];
        switch (c.op) {
        case Call::Op::create:
            lines.push_back("create \"" + c.text + "\" reserved " + nameOf(c.reserved, names) +
                            " -> " + panel);
            break;
        case Call::Op::addControl:
            snprintf(text, sizeof text, " desc %d", c.descType);
            lines.push_back("addControl " + panel + " \"" + c.text + "\"" + text + " \"" + c.label +
                            "\"");
            break;
        case Call::Op::open:
            lines.push_back("open " + panel + " flags " + std::to_string(c.flags));
            break;
        case Call::Op::get:
        case Call::Op::set: {
            std::string line = (c.op == Call::Op::get ? "get " : "set ") + control + " type " +
                               std::to_string(c.valueType) + " attribute " +
                               std::to_string(c.attribute);
            // Only a set carries a value worth printing. The value attribute, 4 in the expected
            // lines, holds an integer; the others the module sets, 14 and 16, hold pointers, so
            // the attribute decides which field of the record is read.
            if (c.op == Call::Op::set)
                line += c.attribute == lw::kAttrValue ? " integer " + std::to_string(c.integer)
                                                      : " pointer " + nameOf(c.pointer, names);
            lines.push_back(line);
            break;
        }
        }
    }
    return lines;
}

// Whether the canvas takes strokes and says so: pointer down starts a stroke only while the flag
// is exactly 1, and the status line reads "on" for any other value than 0. The stroke that a
// successful down starts is ended again.
struct Painting {
    bool down;
    std::string status;
};

// Points the tool at the given canvas for one press, draw and release, then puts the former
// instance back. Braced initialisers run left to right, so the press comes before the draw. The
// release must come before the instance is restored, or it would reach the other canvas and leave
// this pen down. With painting on, each call leaves a one-point stroke behind on the canvas.
Painting paintingOf(standin::Session &s, void *instance) {
    void *was = s.tool.local.instance;
    s.tool.local.instance = instance;
    const lw::ToolEvent e = s.host.viewports.event(0, 100, 100);
    Painting result{s.tool.down(e) == 1, statusLine(*s.draw(0))};
    s.tool.up(e);
    s.tool.local.instance = was;
    return result;
}

// Judges the flag from two sides, since either alone can mislead: with a flag of 2 the status line
// would read "on" while the press is refused. Both are EXPECTs, so a failure reports the two
// readings together.
void expectPainting(standin::Session &s, void *instance, bool on) {
    Painting p = paintingOf(s, instance);
    EXPECT_EQ(p.down, on) << "pointer down starts a stroke";
    EXPECT_EQ(p.status, on ? "Mode: Vector Painting: on" : "Mode: Vector Painting: off");
}

// Panels are indexed in the order they were made, so 0 is the session's own and 1 the next one
// activated. An index past the end gives null instead of reading outside the list, and callers
// assert on the result before using it.
standin::HostControl *paintBox(standin::Session &s, size_t panel) {
    return panel < s.host.panels.panels.size()
               ? s.host.panels.panels[panel]->control(dravel::kPaintLabel)
               : nullptr;
}

// The fixture supplies a started session `s`. Checks that need a fresh canvas for each case
// declare a local `s`, which hides the fixture's.
class Panel : public StartedSession {};

TEST_F(Panel, ActivationBuildsAndOpensDravelOutWithTheseCallsInThisOrder) {
    const Names names = {{s.instance, "instance"}};
    // The whole log since the session began is compared, so an extra, missing or reordered call
    // fails. The box's integer is 0 because a new canvas has painting off.
    EXPECT_EQ(panelCalls(s.host.panels, names),
              (std::vector<std::string>{
                  "create \"DravelOut\" reserved null -> panel 0",
                  "addControl panel 0 \"BoolControl\" desc 8 \"Paint\"",
                  "addControl panel 0 \"ButtonControl\" desc 2 \"Freeze Frame\"",
                  "set Paint of panel 0 type 2 attribute 4 integer 0",
                  "set Paint of panel 0 type 2 attribute 16 pointer instance",
                  "set Paint of panel 0 type 2 attribute 14 pointer function",
                  "set Freeze Frame of panel 0 type 2 attribute 16 pointer instance",
                  "set Freeze Frame of panel 0 type 2 attribute 14 pointer function",
                  "open panel 0 flags 0",
              }));
    EXPECT_EQ(s.panel.local.instance, s.instance);
    EXPECT_EQ(s.panel.local.panel, nullptr) << "the host is handed no panel";
    EXPECT_EQ(s.panel.local.options, nullptr);
    EXPECT_EQ(s.panel.local.command, nullptr);

    const standin::HostControl *box = s.host.panels.control("DravelOut", "Paint");
    const standin::HostControl *button = s.host.panels.control("DravelOut", "Freeze Frame");
    ASSERT_TRUE(box && button);
    // Both event pointers print as "function" in the lines above, so only this comparison shows
    // that they differ.
    EXPECT_NE(box->event, button->event) << "each control has its own event function";
    EXPECT_TRUE(s.host.panels.panels[0]->shown);

    // The button is Freeze Frame, bound to this canvas.
    ASSERT_TRUE(s.pressFreeze());
    ASSERT_FALSE(s.host.commands.empty());
    EXPECT_EQ(s.host.commands.front().line, "AddNull dravelObj_0");
}

TEST_F(Panel, ActivationOfferedAnotherVersionThanFourDoesNothing) {
    // 3 and 5 are the neighbours of 4, -4 would pass a comparison by magnitude, and the largest
    // integer would pass a test for "at least 4".
    const int32_t versions[] = {0, 1, 3, 5, -4, std::numeric_limits<int32_t>::max()};
    OwnedInstance other(s.handler);
    for (int32_t version : versions) {
        SCOPED_TRACE("version " + std::to_string(version));
        // Both logs already hold entries from earlier activations; emptying them makes the checks
        // below speak for this one alone. The list of panels is left as it is, which is why its
        // size is still 1 after the loop.
        s.host.panels.calls.clear();
        s.host.lookups.clear();
        standin::Activation a = s.panel.activate(other.get(), version);
        EXPECT_EQ(a.code, 1);
        EXPECT_EQ(s.panel.local.instance, other.get());
        // The sentinel still being there shows that the refused activation wrote nothing to the
        // field. A successful activation leaves null instead.
        EXPECT_EQ(s.panel.local.panel, standin::kLocalSentinel);
        EXPECT_EQ(s.panel.local.options, standin::kLocalSentinel);
        EXPECT_EQ(s.panel.local.command, standin::kLocalSentinel);
        EXPECT_TRUE(s.host.panels.calls.empty());
        EXPECT_TRUE(s.host.lookups.empty());
    }
    EXPECT_EQ(s.host.panels.panels.size(), 1u) << "only the session's own panel was made";
}

TEST_F(Panel, BoxOpensShowingTheInstancesPaintFlag) {
    for (int32_t flag : {1, 0}) {
        SCOPED_TRACE("flag " + std::to_string(flag));
        standin::Session s(module());
        ASSERT_TRUE(s.start()) << s.status().text();
        ASSERT_TRUE(s.setPaint(true));
        // For flag 0 the box is ticked first and then unticked, so the 0 shown is one that was set
        // and not merely the canvas's starting state.
        if (flag == 0) ASSERT_TRUE(s.setPaint(false));

        const size_t from = s.host.panels.calls.size();
        ASSERT_TRUE(s.panel.activate(s.instance).ok());
        const auto calls = panelCalls(s.host.panels, {{s.instance, "instance"}}, from);
        ASSERT_GE(calls.size(), 4u);
        // Index 3 is the first set, after the create and the two addControl calls; the size check
        // above keeps the index in range.
        EXPECT_EQ(calls[3],
                  "set Paint of panel 1 type 2 attribute 4 integer " + std::to_string(flag));
        standin::HostControl *box = paintBox(s, 1);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->value, flag);

        // The new box drives the same canvas.
        s.host.panels.change(box, 1 - flag);
        // With flag 1 the box changes to 0 and painting must be off; with flag 0 it changes to 1
        // and painting must be on.
        expectPainting(s, s.instance, flag == 0);
    }
}

TEST_F(Panel, TickingTheBoxSetsPaintOnlyForZeroAndOne) {
    struct Case {
        const char *name;
        bool before;
        int32_t value;  // the box's new state, as the host stores it
        bool after;
    };
    // States other than 0 and 1 are tried from both sides because a wrongly stored value shows
    // differently. Storing 2 over 0 would turn the status line to "on"; storing 2 over 1 would
    // make the press fail.
    const Case cases[] = {
        {"off, ticked", false, 1, true},     {"on, unticked", true, 0, false},
        {"on, ticked again", true, 1, true}, {"off, unticked again", false, 0, false},
        {"off, state 2", false, 2, false},   {"on, state 2", true, 2, true},
        {"on, state -1", true, -1, true},    {"off, state -1", false, -1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        standin::Session s(module());
        ASSERT_TRUE(s.start()) << s.status().text();
        ASSERT_TRUE(s.setPaint(c.before));
        standin::HostControl *box = paintBox(s, 0);
        ASSERT_NE(box, nullptr);
        // Taken after setPaint, so that the calls made while preparing the case are not counted.
        // The expected list then allows one get and no set: the event does not write to the box.
        const size_t from = s.host.panels.calls.size();
        EXPECT_TRUE(s.host.panels.change(box, c.value)) << "the box has an event function";
        // The event reads the box through the same value record, its type code still integer.
        EXPECT_EQ(panelCalls(s.host.panels, {}, from),
                  std::vector<std::string>{"get Paint of panel 0 type 2 attribute 4"});
        expectPainting(s, s.instance, c.after);
    }
}

// Each box reads its own state: the box that fired, not the box of the panel built last.
TEST_F(Panel, WithTwoPanelsOpenEachBoxDrivesItsOwnInstance) {
    OwnedInstance second(s.handler);
    ASSERT_NE(second.get(), nullptr);
    ASSERT_TRUE(s.panel.activate(second.get()).ok());
    standin::HostControl *first = paintBox(s, 0);
    standin::HostControl *last = paintBox(s, 1);
    ASSERT_TRUE(first && last);
    EXPECT_EQ(first->userData, s.instance);
    EXPECT_EQ(last->userData, second.get());

    // The steps build on one another, so the order matters. If an event read the box built last,
    // the first step would already fail: the first box holds 1, the last still 0, and the first
    // canvas would stay off.
    const struct {
        const char *name;
        bool firstBox;
        int32_t value;
        bool firstOn, secondOn;
    } steps[] = {
        {"first box ticked", true, 1, true, false},
        {"last box ticked", false, 1, true, true},
        {"first box unticked", true, 0, false, true},
        {"last box unticked", false, 0, false, false},
        {"last box ticked again", false, 1, false, true},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        s.host.panels.change(step.firstBox ? first : last, step.value);
        // Both canvases are tested after every step, so a change that reaches the wrong one is
        // caught as well as a change that is lost.
        expectPainting(s, s.instance, step.firstOn);
        expectPainting(s, second.get(), step.secondOn);
    }
}

TEST_F(Panel, WithoutPanelServicesOrAPanelTheActivationStillSucceedsAndOpensNothing) {
    struct Case {
        const char *name;
        bool withhold;  // else panel create fails
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"panel services withheld", true, {}},
        {"panel create fails", false, {"create \"DravelOut\" reserved null -> (no panel)"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        standin::Session s(module());
        ASSERT_TRUE(s.start()) << s.status().text();
        OwnedInstance second(s.handler);
        ASSERT_NE(second.get(), nullptr);
        // The fault is set only after the session has started, so the first panel exists and just
        // the second activation meets it.
        if (c.withhold)
            s.host.withhold(lw::kPanelServicesName);
        else
            s.host.panels.failCreate.arm(1);

        const size_t from = s.host.panels.calls.size();
        standin::Activation a = s.panel.activate(second.get());
        // The code and the local fields are the same as after a full success, so the call log and
        // the panel count are what show that no panel was built.
        EXPECT_EQ(a.code, 0);
        EXPECT_EQ(s.panel.local.instance, second.get());
        EXPECT_EQ(s.panel.local.panel, nullptr);
        EXPECT_EQ(s.panel.local.options, nullptr);
        EXPECT_EQ(s.panel.local.command, nullptr);
        EXPECT_EQ(panelCalls(s.host.panels, {}, from), c.calls);
        EXPECT_EQ(s.host.panels.panels.size(), 1u) << "only the first panel exists";

        // The first panel still drives its own canvas; the second canvas is untouched.
        standin::HostControl *box = paintBox(s, 0);
        ASSERT_NE(box, nullptr);
        s.host.panels.change(box, 1);
        expectPainting(s, s.instance, true);
        expectPainting(s, second.get(), false);
    }
}

TEST_F(Panel, WithoutTheCommandServiceFreezeFrameDoesNothing) {
    standin::Session s(module());
    // Withheld before the start, so the command service is already absent when the servers
    // activate.
    s.host.withhold(lw::kCommandName);
    ASSERT_TRUE(s.start()) << s.status().text();
    ASSERT_TRUE(s.setPaint(true));
    // The two points are more than 10 pixels apart, so a real stroke is on the canvas and the
    // empty scene cannot come from having nothing to freeze.
    s.stroke(0, {{100, 100}, {120, 130}});
    ASSERT_TRUE(s.pressFreeze()) << "the panel is built all the same";
    EXPECT_TRUE(s.host.commands.empty());
    EXPECT_TRUE(s.host.scene.objects.empty());
}

}  // namespace
}  // namespace conformance
