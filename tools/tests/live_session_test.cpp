// The live session driven directly, as serve drives it for each request and each channel's
// action: what an undo takes back, how a stroke stays one step, and one hand at a time.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/dravel-host/files/files.h"
#include "tools/dravel-host/live/live_session.h"
#include "tools/dravel-host/session/journal.h"
#include "tools/tests/serve_support.h"

namespace host_tool {
namespace {

using live::Hand;
using live::LiveSession;
using live::Outcome;
using P = Step::Pointer;

constexpr Hand kLeft = 1, kRight = 2;

class LiveSessionTest : public ::testing::Test {
protected:
    void SetUp() override { start(LiveSession::kCheckpointWork); }
    void start(size_t checkpointWork) {
        session.reset();
        journal = scratch(::testing::UnitTest::GetInstance()->current_test_info()->name());
        SessionFile start = quadLayout();
        Step paint{};
        paint.kind = Step::Kind::paint;
        paint.on = true;
        start.steps.push_back(paint);
        session =
            std::make_unique<LiveSession>(modulePath(), std::move(start), journal, checkpointWork);
    }
    void TearDown() override {
        session.reset();
        std::error_code ignored;
        std::filesystem::remove(journal, ignored);
    }

    // A drag of a few stored points from (x, y), released at its last point.
    void stroke(Hand hand, int viewport, double x, double y) {
        EXPECT_EQ(session->pointer(hand, viewport, P::down, {x, y}).outcome, Outcome::done);
        for (int k = 1; k <= 3; ++k)
            EXPECT_EQ(session->pointer(hand, viewport, P::move, {x + 15 * k, y + 12 * k}).outcome,
                      Outcome::done);
        EXPECT_EQ(session->pointer(hand, viewport, P::up, {x + 45, y + 36}).outcome, Outcome::done);
    }
    standin::Camera zoomed(int viewport, double by) {
        standin::Camera camera = session->host().host.viewports.at(viewport).camera;
        camera.viewHeight *= by;
        for (size_t k = 0; k < 3; ++k)
            camera.eye[k] = camera.target[k] + (camera.eye[k] - camera.target[k]) * by;
        return camera;
    }
    // The kinds of the session's steps, as a session file names them.
    std::vector<std::string> kinds() const {
        std::vector<std::string> names;
        for (const Step &step : session->session().steps) names.push_back(kindName(step.kind));
        return names;
    }
    // The journal read back is the session, step for step.
    void journalIsTheSession() {
        EXPECT_EQ(writeSession(readSession(journal)), writeSession(session->session()));
    }

    std::string journal;
    std::unique_ptr<LiveSession> session;
};

// Undo and redo take back strokes and controls alone: the sizes, the camera drag and the time
// between them stay, and the session, its journal and a fresh replay of it show what the
// session shows.
TEST_F(LiveSessionTest, UndoTakesBackEditsAndPassesOverViewSteps) {
    stroke(kLeft, 0, 100, 100);
    ASSERT_EQ(session->resize(kLeft, 1, 300, 200).outcome, Outcome::done);
    for (double by : {0.9, 0.8, 0.7})  // one camera drag: three moves, the last its release
        ASSERT_EQ(session->camera(kLeft, 2, zoomed(2, by), by != 0.7).outcome, Outcome::done);
    stroke(kLeft, 0, 300, 150);
    ASSERT_EQ(session->time(kLeft, 2.5).outcome, Outcome::done);
    ASSERT_EQ(session->control(kLeft, 1, std::nullopt).outcome, Outcome::done);  // Freeze Frame
    EXPECT_EQ(kinds(), (std::vector<std::string>{"paint", "stroke", "resize", "camera", "stroke",
                                                 "time", "control"}));
    EXPECT_EQ(session->edits(), 4u);

    for (int k = 0; k < 2; ++k) ASSERT_EQ(session->undo(kLeft).outcome, Outcome::done);
    EXPECT_EQ(kinds(), (std::vector<std::string>{"paint", "stroke", "resize", "camera", "time"}));
    EXPECT_EQ(session->redoable(), 2u);
    ASSERT_EQ(session->redo(kLeft).outcome, Outcome::done);  // the stroke, back at the end
    EXPECT_EQ(kinds(),
              (std::vector<std::string>{"paint", "stroke", "resize", "camera", "time", "stroke"}));
    ASSERT_EQ(session->camera(kLeft, 0, zoomed(0, 2), false).outcome, Outcome::done);
    EXPECT_EQ(session->redoable(), 1u) << "a view step keeps what can be redone";
    journalIsTheSession();

    std::vector<Image> shown;
    for (int v = 0; v < session->viewportCount(); ++v)
        shown.push_back(session->picture(v, nullptr));
    const std::string obj = session->obj();
    const SessionFile saved = parseSession(session->sessionWithRedraws(), "saved.json");
    session.reset();  // a replay in this process takes the module's services over
    std::map<std::string, Image> replayed;
    ReplayHooks hooks;
    hooks.picture = [&](const Picture &p) { replayed[p.name] = p.image; };
    EXPECT_EQ(replay(saved, modulePath(), hooks).obj, obj);
    for (size_t v = 0; v < shown.size(); ++v)
        EXPECT_TRUE(replayed.at(saved.viewports[v].name).rgba == shown[v].rgba) << "viewport " << v;
}

// A size given during a stroke waits for its release, and a size the viewport has is no step:
// the stroke stays one step, in the session and in the journal, and one undo takes it back.
TEST_F(LiveSessionTest, AStrokeStaysOneStepWhateverArrivesDuringIt) {
    ASSERT_EQ(session->resize(kLeft, 0, 640, 400).outcome, Outcome::done);
    EXPECT_EQ(kinds(), std::vector<std::string>{"paint"}) << "the size it has";
    ASSERT_EQ(session->pointer(kLeft, 0, P::down, {100, 100}).outcome, Outcome::done);
    ASSERT_EQ(session->pointer(kLeft, 0, P::move, {120, 120}).outcome, Outcome::done);
    for (int width : {500, 520}) EXPECT_TRUE(session->resize(kRight, 0, width, 380).held);
    EXPECT_TRUE(session->time(kRight, 1).held);
    ASSERT_EQ(session->pointer(kLeft, 0, P::move, {140, 140}).outcome, Outcome::done);
    ASSERT_EQ(session->pointer(kLeft, 0, P::up, {140, 140}).outcome, Outcome::done);
    EXPECT_EQ(kinds(), (std::vector<std::string>{"paint", "stroke", "resize", "time"}));
    EXPECT_EQ(session->session().steps[1].points.size(), 3u);
    EXPECT_EQ(session->session().steps[2].width, 520);
    journalIsTheSession();
    ASSERT_EQ(session->undo(kLeft).outcome, Outcome::done);
    EXPECT_EQ(kinds(), (std::vector<std::string>{"paint", "resize", "time"}));
    journalIsTheSession();
}

// While one hand draws, another's press, camera and edit are refused with a word, and nothing of
// the other hand enters the stroke; a hand that leaves during its stroke ends it as its release.
// A press with "Paint" off records nothing.
TEST_F(LiveSessionTest, OneHandAtATime) {
    ASSERT_EQ(session->pointer(kLeft, 0, P::down, {100, 100}).outcome, Outcome::done);
    const live::Result refusals[] = {
        session->pointer(kRight, 1, P::down, {50, 50}),
        session->pointer(kRight, 0, P::move, {300, 300}),
        session->camera(kRight, 1, zoomed(1, 2), true),
        session->undo(kRight),
        session->control(kRight, 1, std::nullopt),
    };
    for (const live::Result &r : refusals) {
        EXPECT_EQ(r.outcome, Outcome::busy);
        EXPECT_EQ(r.why, "another window is drawing");
    }
    ASSERT_EQ(session->pointer(kLeft, 0, P::move, {130, 130}).outcome, Outcome::done);
    session->leave(kLeft);
    EXPECT_EQ(kinds(), (std::vector<std::string>{"paint", "stroke"}));
    EXPECT_TRUE(session->session().steps[1].up) << "ended as a release";
    EXPECT_EQ(session->session().steps[1].points.size(), 2u);

    // A camera drag holds the view for its hand the same way, until its last camera.
    ASSERT_EQ(session->camera(kRight, 1, zoomed(1, 2), true).outcome, Outcome::done);
    EXPECT_EQ(session->pointer(kLeft, 0, P::down, {50, 50}).outcome, Outcome::busy);
    ASSERT_EQ(session->camera(kRight, 1, zoomed(1, 2), false).outcome, Outcome::done);
    stroke(kLeft, 0, 200, 100);
    journalIsTheSession();

    ASSERT_EQ(session->control(kLeft, 0, 0).outcome, Outcome::done);  // Paint off
    const size_t steps = session->session().steps.size();
    const live::Result off = session->pointer(kLeft, 0, P::down, {60, 60});
    EXPECT_EQ(off.outcome, Outcome::refused);
    EXPECT_EQ(off.why, "\"Paint\" is off: tick it to draw; nothing was recorded");
    EXPECT_EQ(session->pointer(kLeft, 0, P::move, {90, 90}).outcome, Outcome::done);
    EXPECT_EQ(session->pointer(kLeft, 0, P::up, {90, 90}).outcome, Outcome::done);
    EXPECT_EQ(session->session().steps.size(), steps);
    EXPECT_EQ(session->pointer(kRight, 0, P::down, {60, 60}).outcome, Outcome::refused)
        << "the press is over: the other hand is told the same";
}

// A release away from the last point keeps its own place: a pointer step of its own, in the same
// edit as its stroke.
TEST_F(LiveSessionTest, AReleaseAwayFromTheLastPointKeepsItsPlace) {
    ASSERT_EQ(session->pointer(kLeft, 0, P::down, {100, 100}).outcome, Outcome::done);
    ASSERT_EQ(session->pointer(kLeft, 0, P::move, {130, 130}).outcome, Outcome::done);
    ASSERT_EQ(session->pointer(kLeft, 0, P::up, {200, 50}).outcome, Outcome::done);
    ASSERT_EQ(kinds(), (std::vector<std::string>{"paint", "stroke", "pointer"}));
    const Step &up = session->session().steps[2];
    EXPECT_EQ(up.action, P::up);
    EXPECT_EQ(up.points.at(0).x, 200);
    EXPECT_EQ(up.points.at(0).y, 50);
    journalIsTheSession();
    ASSERT_EQ(session->undo(kLeft).outcome, Outcome::done);
    EXPECT_EQ(kinds(), std::vector<std::string>{"paint"});
}

// Every single undo, through more checkpoints than are kept and back to the start of the
// session, leaves what a fresh replay of what is left gives: the scene and the first view.
TEST_F(LiveSessionTest, EveryUndoIsAFreshReplayOfWhatIsLeft) {
    start(4);  // a checkpoint before every stroke: far more than the nine kept
    for (int k = 0; k < 16; ++k) stroke(kLeft, 0, 40 + 30 * (k % 8), 60 + 120 * (k / 8));
    struct Seen {
        std::string session, obj;
        Image picture;
    };
    std::vector<Seen> seen;
    while (session->undo(kLeft).outcome == Outcome::done)
        seen.push_back(
            {writeSession(session->session()), session->obj(), session->picture(0, nullptr)});
    ASSERT_EQ(seen.size(), 17u) << "every stroke, then Paint";
    journalIsTheSession();
    session.reset();
    for (size_t k = 0; k < seen.size(); ++k) {
        SessionFile left = parseSession(seen[k].session, "left.json");
        Step redraw{};
        redraw.kind = Step::Kind::redraw;
        redraw.picture = "view";
        left.steps.push_back(redraw);
        Image picture;
        ReplayHooks hooks;
        hooks.picture = [&](const Picture &p) { picture = p.image; };
        EXPECT_EQ(replay(left, modulePath(), hooks).obj, seen[k].obj) << "after undo " << k + 1;
        EXPECT_TRUE(picture.rgba == seen[k].picture.rgba) << "after undo " << k + 1;
    }
}

// A scene taken back and made again of other points, as many as before, is drawn anew: the
// pictures after it are a fresh replay's.
TEST_F(LiveSessionTest, ASceneMadeAgainOfOtherPointsIsDrawnAnew) {
    stroke(kLeft, 0, 100, 100);
    ASSERT_EQ(session->control(kLeft, 1, std::nullopt).outcome, Outcome::done);  // Freeze Frame
    for (int v = 0; v < session->viewportCount(); ++v) session->picture(v, nullptr);
    for (int k = 0; k < 2; ++k) ASSERT_EQ(session->undo(kLeft).outcome, Outcome::done);
    stroke(kLeft, 0, 300, 200);  // as many points, elsewhere
    ASSERT_EQ(session->control(kLeft, 1, std::nullopt).outcome, Outcome::done);
    std::vector<Image> shown;
    for (int v = 0; v < session->viewportCount(); ++v)
        shown.push_back(session->picture(v, nullptr));
    const SessionFile saved = parseSession(session->sessionWithRedraws(), "saved.json");
    session.reset();
    std::map<std::string, Image> replayed;
    ReplayHooks hooks;
    hooks.picture = [&](const Picture &p) { replayed[p.name] = p.image; };
    replay(saved, modulePath(), hooks);
    for (size_t v = 0; v < shown.size(); ++v)
        EXPECT_TRUE(replayed.at(saved.viewports[v].name).rgba == shown[v].rgba) << "viewport " << v;
}

// Started again, the session is its start once more: its steps, its journal and its pictures are
// those of a session just made, whatever was drawn, held or left open before.
TEST_F(LiveSessionTest, StartedAgainIsTheStartOnceMore) {
    std::vector<Image> first;
    for (int v = 0; v < session->viewportCount(); ++v)
        first.push_back(session->picture(v, nullptr));
    stroke(kLeft, 0, 100, 100);
    ASSERT_EQ(session->control(kLeft, 1, std::nullopt).outcome, Outcome::done);
    ASSERT_EQ(session->resize(kLeft, 2, 200, 100).outcome, Outcome::done);
    ASSERT_EQ(session->pointer(kRight, 0, P::down, {10, 10}).outcome, Outcome::done);
    EXPECT_TRUE(session->time(kLeft, 3).held);

    SessionFile start = quadLayout();
    start.steps = parseSession(R"({"steps": [{"do": "paint", "on": true}]})", "s.json").steps;
    session->restart(start, journal);
    EXPECT_EQ(writeSession(session->session()), writeSession(start));
    journalIsTheSession();
    EXPECT_EQ(session->redoable(), 0u);
    for (int v = 0; v < session->viewportCount(); ++v)
        EXPECT_TRUE(session->picture(v, nullptr).rgba == first[v].rgba) << "viewport " << v;
    EXPECT_EQ(session->pointer(kLeft, 0, P::down, {50, 50}).outcome, Outcome::done)
        << "no press is left open";
}

}  // namespace
}  // namespace host_tool
