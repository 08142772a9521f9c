// The live session's journal and the stepper's snapshots: what the journal's records leave, what
// a journal cut short reads back to, and a stepper put back to a snapshot going on exactly as
// one that never left it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tools/dravel-host/engine/replay.h"
#include "tools/dravel-host/files/files.h"
#include "tools/dravel-host/session/journal.h"
#include "tools/dravel-host/session/session_file.h"

namespace host_tool {
namespace {

namespace fs = std::filesystem;

// A file of the test's own in the build tree, named after the test.
std::string scratchFile(const char *extension) {
    // gtest gives a null test info outside a running test, so this is called from a test's body.
    // The suite and test names keep two tests off each other's file, as in
    // "journal-Journal-WriterRefusesARecordThatCannotFollow.jsonl"; a second call in one test with
    // the same extension gives the same path again.
    const auto *test = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(DRAVEL_SCRATCH) + "/journal-" + test->test_suite_name() + "-" +
           test->name() + extension;
}

// Two small viewports, so that the pictures are cheap.
const char kViewports[] =
    R"([{"name": "front", "width": 160, "height": 120, "camera": {"kind": "orthographic",)"
    R"( "eye": [0, 0, 10], "target": [0, 0, 0], "height": 7.5, "near": 0, "far": 20}},)"
    R"( {"name": "side", "width": 120, "height": 90, "camera": {"kind": "perspective",)"
    R"( "eye": [6, 4, 8], "target": [0, 0, 0], "fov": 60, "near": 0.5, "far": 50}}])";

// A journal's first line; version 1's undo took the last step away, whatever it was.
std::string header(int version = 1) {
    return std::string(R"({"journal": "dravel-host", "version": )") + std::to_string(version) +
           ", \"viewports\": " + kViewports + "}\n";
}

// The steps come as they stand between the brackets of a session file's list, separated by commas;
// an empty string gives a session without steps. Text that does not parse throws out of here and
// fails the calling test.
SessionFile sessionOf(const std::string &steps) {
    return parseSession(
        std::string("{\"viewports\": ") + kViewports + ", \"steps\": [" + steps + "]}",
        "expected.json");
}

// Parses for the refusal alone. An InputError becomes its message, and an exception of another
// type passes through and fails the test. The name "j.jsonl" is what the expected messages start
// with.
std::string errorOf(const std::string &text) {
    try {
        parseSession(text, "j.jsonl");
    } catch (const InputError &e) {
        return e.what();
    }
    // A word that is part of no expected message, so a search for one fails on text that was
    // taken, and the failure prints this instead of an empty string.
    return "(accepted)";
}

// The good steps sit on the limits: 8192 x 2048 is exactly the 16777216 pixels allowed, and 1 x 1
// is the smallest size. One row more, 8192 x 2049, makes 16785408 pixels and is refused, although
// each side alone is within its range.
TEST(ResizeStep, IsReadCheckedAndWrittenBack) {
    const SessionFile s = sessionOf(R"({"do": "resize", "viewport": "side", "width": 8192,)"
                                    R"( "height": 2048}, {"do": "resize", "viewport": 0,)"
                                    R"( "width": 1, "height": 1})");
    ASSERT_EQ(s.steps.size(), 2u);
    EXPECT_EQ(s.steps[0].kind, Step::Kind::resize);
    // The name "side" has become its index in the viewport list; writing the step looks the name
    // up again, which is why stepText needs the viewports too.
    EXPECT_EQ(s.steps[0].viewport, 1);
    EXPECT_EQ(s.steps[0].width, 8192);
    EXPECT_EQ(s.steps[0].height, 2048);
    EXPECT_EQ(stepText(s.steps[0], s.viewports),
              R"({"do":"resize","viewport":"side","width":8192,"height":2048})");
    // Written, read and written again, the text must not change. Comparing texts also covers the
    // second step, whose viewport was given by number.
    EXPECT_EQ(writeSession(parseSession(writeSession(s), "again.json")), writeSession(s));

    // Each row breaks one rule and keeps the others, so that the message can come only from the
    // rule the row is named after.
    const struct {
        const char *name, *step, *message;
    } bad[] = {
        {"no width", R"({"do": "resize", "viewport": 0, "height": 9})",
         "steps[0]: \"width\" is missing"},
        {"a side of nothing", R"({"do": "resize", "viewport": 0, "width": 0, "height": 9})",
         "steps[0]: \"width\" must be a whole number from 1 to 8192"},
        {"a side beyond the cap", R"({"do": "resize", "viewport": 0, "width": 9, "height": 8193})",
         "steps[0]: \"height\" must be a whole number from 1 to 8192"},
        {"more pixels than a picture may have",
         R"({"do": "resize", "viewport": 0, "width": 8192, "height": 2049})",
         "steps[0]: a viewport of 8192 x 2049 pixels is larger than the 16777216 pixels"},
        {"a viewport that is not there",
         R"({"do": "resize", "viewport": "top", "width": 9, "height": 9})",
         "steps[0]: no viewport named \"top\""},
    };
    for (const auto &c : bad) {
        SCOPED_TRACE(c.name);
        const std::string text = std::string("{\"steps\": [") + c.step + "]}";
        // Only a part is looked for, since the whole message also names the file and may go on
        // after the part given here.
        EXPECT_NE(errorOf(text).find(c.message), std::string::npos) << errorOf(text);
    }
}

// Every record kind through the writer, and the file read back as the session of what is left.
TEST(Journal, ReadsBackToTheSessionOfItsRecords) {
    SessionFile head = sessionOf("");
    // The quotes and the comma check that the header escapes the description as JSON.
    head.description = "a drawing, \"quoted\"";
    const std::string path = scratchFile(".jsonl");
    // 0.30000000000000004 and 3.0000000000000004 are the doubles right after 0.3 and 3. They need
    // 17 significant digits, so a writer that rounded to fewer would read back as a neighbouring
    // number and fail the comparison below.
    const SessionFile given = sessionOf(
        R"({"do": "paint", "on": true},
           {"do": "stroke", "viewport": "front", "points": [[0.1, 2]], "up": false},
           {"do": "redraw", "viewport": "side", "picture": "p"},
           {"do": "camera", "viewport": 1, "camera": {"kind": "orthographic", "eye": [0, 9, 0],
            "target": [0, 0, 0], "up": [1, 0, 0], "height": 0.30000000000000004, "near": 1,
            "far": 19}},
           {"do": "resize", "viewport": "front", "width": 333, "height": 77},
           {"do": "time", "seconds": 0.1},
           {"do": "freeze"})");
    {
        JournalWriter journal(path, head);
        journal.add(given.steps[0]);
        // Added with "up" false, the stroke stays open, which is what lets the three extends after
        // it follow.
        journal.add(given.steps[1]);
        journal.extend({{1e-7, 3.0000000000000004}, {-5.5, 99999.75}}, false);
        journal.extend({}, false);
        journal.extend({{7, 8}}, true);
        journal.add(given.steps[2]);
        // The steps are paint, stroke, redraw here. The redraw is no edit, so the undo takes the
        // stroke from before it and leaves paint, redraw; the redo then appends the stroke, which
        // gives the order paint, redraw, stroke expected below.
        journal.undo();  // the stroke, past the redraw
        journal.redo();  // back at the end
        journal.add(given.steps[3]);
        journal.add(given.steps[4]);
        journal.add(given.steps[5]);
        journal.add(given.steps[6]);  // undone for good
        journal.undo();
    }
    const SessionFile read = readSession(path);
    const SessionFile expected = sessionOf(
        R"({"do": "paint", "on": true},
           {"do": "redraw", "viewport": "side", "picture": "p"},
           {"do": "stroke", "viewport": "front",
            "points": [[0.1, 2], [1e-7, 3.0000000000000004], [-5.5, 99999.75], [7, 8]]},
           {"do": "camera", "viewport": 1, "camera": {"kind": "orthographic", "eye": [0, 9, 0],
            "target": [0, 0, 0], "up": [1, 0, 0], "height": 0.30000000000000004, "near": 1,
            "far": 19}},
           {"do": "resize", "viewport": "front", "width": 333, "height": 77},
           {"do": "time", "seconds": 0.1})");
    EXPECT_EQ(read.description, head.description);
    // The description was compared on its own above and is left empty here, because the expected
    // session has none. Viewports and steps are compared as written text.
    EXPECT_EQ(writeSession({"", read.viewports, read.steps, {}}), writeSession(expected));
    EXPECT_TRUE(read.notes.empty());
    // An assert and not an expect, as the lines after it index into the steps.
    ASSERT_EQ(read.steps.size(), 6u);
    // Compared for exact equality: the coordinate has to come back as the same double, not as one
    // close to it.
    EXPECT_EQ(read.steps[2].points[1].y, 3.0000000000000004);
    EXPECT_EQ(read.steps[2].where, "line 3");  // a step names the line that added it
    // One record a line, each a session file's step where it holds one.
    const std::string text = readFile(path);
    // One header, seven added steps, three extends, two undos and one redo make 14 lines. Undone
    // records stay in the file: an undo adds a line and takes none out.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 14);
    // The newlines on both sides show that the record fills its line, with the step's text just as
    // stepText gives it.
    EXPECT_NE(text.find("\n{\"step\":" + stepText(given.steps[3], given.viewports) + "}\n"),
              std::string::npos);
}

// The writer refuses what the reader would, and writes nothing for it.
TEST(Journal, WriterRefusesARecordThatCannotFollow) {
    const std::string path = scratchFile(".jsonl");
    JournalWriter journal(path, sessionOf(""));
    const SessionFile steps = sessionOf(R"({"do": "freeze"},
        {"do": "stroke", "viewport": 0, "points": [[1, 2]]})");
    // Runs one call on the writer and gives its refusal as text, or "(written)" if it went
    // through. An exception that is not an InputError is not caught and fails the test.
    auto refusal = [&](auto call) -> std::string {
        try {
            call();
        } catch (const InputError &e) {
            return e.what();
        }
        return "(written)";
    };
    EXPECT_EQ(refusal([&] { journal.undo(); }), path + ": line 2: there is no edit to undo");
    EXPECT_EQ(refusal([&] {
                  journal.extend({{1, 2}}, false);
              }),
              path + ": line 2: there is no step to extend");
    journal.add(steps.steps[0]);
    EXPECT_EQ(refusal([&] {
                  journal.extend({{1, 2}}, true);
              }),
              path + ": line 3: the last step is no stroke left open (\"up\": false) to extend");
    EXPECT_EQ(refusal([&] { journal.redo(); }), path + ": line 3: there is no undone step to redo");
    // The step has no "up" key and so counts as released. Even an extend without points, which
    // would only end it, is refused.
    journal.add(steps.steps[1]);  // a stroke that ended
    EXPECT_NE(refusal([&] { journal.extend({}, true); }).find("no stroke left open"),
              std::string::npos);
    // The last step is still the ended stroke, yet the message is about the point, so points are
    // checked before the question whether a stroke is open. The x of 200000 is out of range, while
    // 99999.75 is accepted in the test above.
    EXPECT_NE(refusal([&] {
                  journal.extend({{2e5, 0}}, false);
              }).find("extend[0] must be [x, y]"),
              std::string::npos);
    // Read while the writer is still open: an accepted record is in the file as soon as its call
    // returns, and the refused ones have left no trace between the two steps.
    EXPECT_EQ(writeSession(readSession(path)), writeSession(steps));
#ifndef _WIN32
    // Under Wine the device is not the full disk it is here.
    EXPECT_EQ(refusal([&] { JournalWriter full("/dev/full", sessionOf("")); }),
              "cannot write /dev/full: No space left on device");
#endif
    // The directory does not exist, so the file cannot be made. The check stops at the colon,
    // since the reason after it is the system's own wording.
    EXPECT_NE(refusal([&] {
                  JournalWriter none(path + ".missing/j.jsonl", sessionOf(""));
              }).find("cannot create " + path + ".missing/j.jsonl: "),
              std::string::npos);
}

// Two servers on one journal: the second is refused before it writes a byte, and the first's
// records stay as they were.
TEST(Journal, ASecondWriterIsRefusedAndTakesNothing) {
    const std::string path = scratchFile(".jsonl");
    const SessionFile steps = sessionOf(R"({"do": "freeze"})");
    // Lives to the end of the test, so its hold on the file is in force when the second writer
    // tries to open it.
    JournalWriter first(path, sessionOf(""));
    first.add(steps.steps[0]);
    std::string refusal = "(accepted)";
    try {
        // The constructor itself must throw. If it did not, the refusal would keep its starting
        // value "(accepted)" and the comparison below would fail.
        JournalWriter second(path, sessionOf(""));
    } catch (const InputError &e) {
        refusal = e.what();
    }
    EXPECT_EQ(refusal, path +
                           " is being written by another dravel-host (a second server on one "
                           "journal?); give another file");
    // The first writer's one record is still there, so the second did not empty the file before it
    // was refused. The read also shows that the hold keeps out writers and not readers.
    EXPECT_EQ(writeSession(readSession(path)), writeSession(steps));
}

// Journals are put together as text here, without the writer, so the reader's rules are tested on
// their own, including on records the writer would not write. The tables go by version: the first
// and the refused records use version 1, the one between them version 2, and the last gives
// headers alone.
TEST(Journal, UndoRedoAndExtendFollowTheirRules) {
    // Without an "up" key the stroke is an ended one; the next constant is the same stroke left
    // open, so cases that differ only in this show what it changes.
    const char *stroke = R"({"step": {"do": "stroke", "viewport": 0, "points": [[1, 1]]}})";
    const char *open =
        R"({"step": {"do": "stroke", "viewport": 0, "points": [[1, 1]], "up": false}})";
    const char *paint = R"({"step": {"do": "paint", "on": true}})";
    const char *freeze = R"({"step": {"do": "freeze"}})";
    // Redos run in the reverse order of the undos. In the second case paint, freeze and two undos
    // leave nothing, and the one redo brings back paint, the step undone last, not freeze.
    const struct {
        const char *name;
        std::vector<std::string> records;
        const char *steps;  // what is left, as a session file says it
    } cases[] = {
        {"an undo takes the last step away",
         {paint, freeze, R"({"undo": 1})"},
         R"({"do": "paint", "on": true})"},
        {"undos go back one step each, redos forward",
         {paint, freeze, R"({"undo": 1})", R"({"undo": 1})", R"({"redo": 1})"},
         R"({"do": "paint", "on": true})"},
        {"a redo puts back the last undone",
         {paint, freeze, R"({"undo": 1})", R"({"redo": 1})"},
         R"({"do": "paint", "on": true}, {"do": "freeze"})"},
        {"a new step after an undo takes the undone one's place",
         {paint, freeze, R"({"undo": 1})", stroke},
         R"({"do": "paint", "on": true}, {"do": "stroke", "viewport": 0, "points": [[1, 1]]})"},
        {"extends add moves to the open stroke, and an up ends it",
         {open, R"({"extend": [[20, 30], [40.5, 50]]})", R"({"extend": [], "up": true})"},
         R"({"do": "stroke", "viewport": 0, "points": [[1, 1], [20, 30], [40.5, 50]]})"},
        {"a stroke left open stays open",
         {open, R"({"extend": [[20, 30]], "up": false})"},
         R"({"do": "stroke", "viewport": 0, "points": [[1, 1], [20, 30]], "up": false})"},
        {"an open stroke undone and redone goes on",
         {open, R"({"undo": 1})", R"({"redo": 1})", R"({"extend": [[9, 9]], "up": true})"},
         R"({"do": "stroke", "viewport": 0, "points": [[1, 1], [9, 9]]})"},
        {"an undo of everything leaves no steps", {paint, R"({"undo": 1})"}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = header();
        for (const std::string &record : c.records) text += record + "\n";
        // Both sides go through the same writer, so the comparison does not depend on the spacing
        // or key order of the text above.
        EXPECT_EQ(writeSession(parseSession(text, "j.jsonl")), writeSession(sessionOf(c.steps)));
    }

    // From version 2 on, an undo takes the artist's last edit, whatever view steps came after it,
    // and a camera drag is one step.
    const char *camera = R"({"step": {"do": "camera", "viewport": 0, "camera": {"kind":)"
                         R"( "orthographic", "eye": [0, 0, 9], "target": [0, 0, 0], "height": 4,)"
                         R"( "near": 0, "far": 20}}})";
    // Differs from the first camera only in its height, 8 instead of 4, so the result shows which
    // of the two was kept.
    const char *camera2 = R"({"step": {"do": "camera", "viewport": 0, "camera": {"kind":)"
                          R"( "orthographic", "eye": [0, 0, 9], "target": [0, 0, 0], "height": 8,)"
                          R"( "near": 0, "far": 20}}})";
    const char *cameraStep = R"({"do": "camera", "viewport": 0, "camera": {"kind": "orthographic",)"
                             R"( "eye": [0, 0, 9], "target": [0, 0, 0], "height": 8, "near": 0,)"
                             R"( "far": 20}})";
    const char *time = R"({"step": {"do": "time", "seconds": 2}})";
    // The release is at (5, 5) and the stroke's only point at (1, 1), so it stands as a step of
    // its own, and an undo has to take both together.
    const char *awayUp =
        R"({"step": {"do": "pointer", "viewport": 0, "action": "up", "x": 5, "y": 5}})";
    const std::string edits = std::string("{\"do\": \"paint\", \"on\": true}, ") + cameraStep;
    // In the first case the undo finds paint, freeze, camera, time; it passes over time and camera
    // and takes freeze, where version 1 would have taken time. A redo does not restore the old
    // place: freeze stood before the camera and comes back after it.
    const struct {
        const char *name;
        std::vector<std::string> records;
        std::string steps;
    } versionTwo[] = {
        {"an undo passes over the view steps after the last edit",
         {paint, freeze, camera2, time, R"({"undo": 1})"},
         std::string("{\"do\": \"paint\", \"on\": true}, ") + cameraStep +
             R"(, {"do": "time", "seconds": 2})"},
        {"a redo puts the edit back at the end",
         {paint, freeze, camera2, R"({"undo": 1})", R"({"redo": 1})"},
         edits + R"(, {"do": "freeze"})"},
        {"a view step keeps what can be redone",
         {paint, freeze, R"({"undo": 1})", camera2, R"({"redo": 1})"},
         edits + R"(, {"do": "freeze"})"},
        {"a camera right after one of the same view takes its place",
         {paint, camera, camera2},
         edits},
        {"a press and the pointer steps that go on from it are one edit",
         {paint, open, awayUp, R"({"undo": 1})"},
         R"({"do": "paint", "on": true})"},
    };
    for (const auto &c : versionTwo) {
        SCOPED_TRACE(c.name);
        std::string text = header(2);
        for (const std::string &record : c.records) text += record + "\n";
        EXPECT_EQ(writeSession(parseSession(text, "j.jsonl")), writeSession(sessionOf(c.steps)));
    }
    EXPECT_NE(errorOf(header(2) + paint + "\n" + camera + "\n" + R"({"undo": 1})" + "\n" +
                      R"({"undo": 1})" + "\n")
                  .find("j.jsonl: line 5: there is no edit to undo"),
              std::string::npos);

    const struct {
        const char *name;
        std::vector<std::string> records;
        const char *message;
    } bad[] = {
        {"a redo after a new step",
         {paint, freeze, R"({"undo": 1})", stroke, R"({"redo": 1})"},
         "j.jsonl: line 6: there is no undone step to redo"},
        {"an undo of nothing",
         {paint, R"({"undo": 1})", R"({"undo": 1})"},
         "j.jsonl: line 4: there is no step to undo"},
        {"an extend of an ended stroke",
         {stroke, R"({"extend": [[2, 2]]})"},
         "j.jsonl: line 3: the last step is no stroke left open"},
        {"an extend after an up",
         {open, R"({"extend": [], "up": true})", R"({"extend": []})"},
         "j.jsonl: line 4: the last step is no stroke left open"},
        {"an extend after another step",
         {open, freeze, R"({"extend": [[1, 2]]})"},
         "j.jsonl: line 4: the last step is no stroke left open"},
        {"a record not JSON before the last",
         {paint, R"({"undo": )", freeze},
         "j.jsonl:3:10: syntax error"},
        {"a record of no known kind",
         {R"({"redraw": 1})", paint},
         "j.jsonl: line 2: a record is {\"step\": {...}}"},
        {"a record of two kinds",
         {paint, R"({"undo": 1, "redo": 1})"},
         "j.jsonl: line 3: unknown key \"redo\""},
        {"an undo of two", {paint, R"({"undo": 2})"}, "j.jsonl: line 3: \"undo\" must be 1"},
        {"a bad step, named by its line",
         {paint, R"({"step": {"do": "spin"}})"},
         "j.jsonl: line 3: unknown step \"spin\""},
        {"a bad point",
         {open, R"({"extend": [[1, "2"]]})"},
         "j.jsonl: line 3: extend[0] must be [x, y], two numbers"},
        {"an empty line", {paint, "", paint}, "j.jsonl:3:1: syntax error"},
    };
    for (const auto &c : bad) {
        SCOPED_TRACE(c.name);
        std::string text = header();
        for (const std::string &record : c.records) text += record + "\n";
        EXPECT_NE(errorOf(text).find(c.message), std::string::npos) << errorOf(text);
    }

    // These texts are the whole input. The first one lacks its newline, and a header cut short is
    // refused, unlike a last record, which is dropped with a note: without the header there is no
    // session to read.
    const struct {
        const char *name, *text, *message;
    } headers[] = {
        {"a header cut short", R"({"journal": "dravel-host", "vers)",
         "j.jsonl: line 1: the journal's header is incomplete"},
        {"a later version",
         R"({"journal": "dravel-host", "version": 3})"
         "\n",
         "j.jsonl: the header: version 3 is newer than this dravel-host reads (2)"},
        {"another program's journal",
         R"({"journal": "other", "version": 1})"
         "\n",
         "j.jsonl: the header: \"journal\" must be \"dravel-host\""},
        {"a header with steps",
         R"({"journal": "dravel-host", "version": 1, "steps": []})"
         "\n",
         "j.jsonl: the header: unknown key \"steps\""},
    };
    for (const auto &c : headers) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(errorOf(c.text).find(c.message), std::string::npos) << errorOf(c.text);
    }
}

// A journal as a kill or a full disk leaves it: every cut after the header reads back to the
// records that were whole before it, with a note when one was cut, and replays as they do.
TEST(Journal, CutAnywhereReadsBackToItsWholeRecords) {
    const std::string path = scratchFile(".jsonl");
    // Strokes, extends, an undo and a redo, a resize and a redraw, so that cuts fall inside
    // records of different shapes and also while the stroke is still open.
    const SessionFile steps = sessionOf(
        R"({"do": "paint", "on": true},
           {"do": "stroke", "viewport": "front", "points": [[10, 10]], "up": false},
           {"do": "freeze"},
           {"do": "resize", "viewport": "side", "width": 64, "height": 48},
           {"do": "redraw", "viewport": "side"})");
    std::vector<uintmax_t> ends;  // where each record ends, the header first
    {
        JournalWriter journal(path, sessionOf(""));
        const fs::path file(systemPath(path));
        // The header has to be in the file once the constructor returns, so this size is the
        // header's length.
        ends.push_back(fs::file_size(file));
        // Takes the file's size right after each call, which works only because the writer passes
        // each record on before it returns. With the nine calls below, ends holds ten offsets, and
        // ends[i] is where the i-th record ends.
        auto record = [&](auto call) {
            call();
            ends.push_back(fs::file_size(file));
        };
        record([&] { journal.add(steps.steps[0]); });
        record([&] { journal.add(steps.steps[1]); });
        record([&] { journal.extend({{30.25, 40}, {50, 60.5}}, false); });
        record([&] { journal.extend({{80, 90}}, true); });
        record([&] { journal.add(steps.steps[2]); });
        // Takes the freeze, the last edit at this point, and the redo puts it back at once. The
        // two records leave the steps as they were, but a cut between them reads back without the
        // freeze.
        record([&] { journal.undo(); });
        record([&] { journal.redo(); });
        record([&] { journal.add(steps.steps[3]); });
        record([&] { journal.add(steps.steps[4]); });
    }
    const std::string whole = readFile(path);
    // Ending the writer adds nothing to the file, and the bytes read are the bytes counted, so the
    // offsets can be used to cut the text.
    ASSERT_EQ(whole.size(), ends.back());

    // A cut in the header leaves nothing to read.
    for (size_t cut = 0; cut < ends.front(); ++cut)
        EXPECT_NE(errorOf(whole.substr(0, cut)), "(accepted)") << "cut at " << cut;
    // The same record cut on a seeded selection of bytes, and replayed.
    std::mt19937 random(14);
    // One flag for each count of whole records: replaying is the costly part, so each count is
    // replayed once at most, however many cuts share it.
    std::vector<bool> replayed(ends.size(), false);
    for (size_t cut = ends.front(); cut <= whole.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        // Counts the whole records before the cut. With ends at 100, 150 and 210, a cut at 180
        // gives 2 - 1 = 1 record; a cut at 150 gives 1 as well, because upper_bound passes over an
        // end equal to the cut.
        const size_t records = std::upper_bound(ends.begin(), ends.end(), cut) - ends.begin() - 1;
        const SessionFile complete = parseSession(whole.substr(0, ends[records]), "j.jsonl");
        const SessionFile cutShort = parseSession(whole.substr(0, cut), "j.jsonl");
        EXPECT_EQ(writeSession(cutShort), writeSession(complete));
        // An end includes the record's newline. A cut one byte before it leaves the record's JSON
        // whole but its line unfinished, and that record is dropped with a note like the others.
        if (cut == ends[records]) {
            EXPECT_TRUE(cutShort.notes.empty());
            continue;
        }
        ASSERT_EQ(cutShort.notes.size(), 1u);
        EXPECT_EQ(cutShort.notes[0], "j.jsonl: line " + std::to_string(records + 2) +
                                         ": an incomplete last record was dropped");
        // About one cut in four is taken until its count has been replayed. The engine's numbers
        // are fixed by the standard, so a given seed picks the same cuts on each platform.
        if (!replayed[records] && random() % 4 == 0) {
            replayed[records] = true;
            EXPECT_EQ(replay(cutShort, DRAVEL_MODULE), replay(complete, DRAVEL_MODULE));
        }
    }
    // The whole journal is the session of the steps (the extends merged into their stroke).
    SessionFile expected = steps;
    // The stroke's own point, the two from the first extend and the one from the second, which
    // also ended it; hence "up" is true below.
    expected.steps[1].points = {{10, 10}, {30.25, 40}, {50, 60.5}, {80, 90}};
    expected.steps[1].up = true;
    EXPECT_EQ(writeSession(parseSession(whole, "j.jsonl")), writeSession(expected));
    // A last line that a crash left unwritten (zeros, then a newline) goes the same way.
    const SessionFile zeros = parseSession(whole + std::string(5, '\0') + "\n", "j.jsonl");
    EXPECT_EQ(writeSession(zeros), writeSession(expected));
    // The newline after the zeros does not make the line a record: it is dropped, and the one note
    // tells of it.
    EXPECT_EQ(zeros.notes.size(), 1u);
}

// ---- Snapshots ------------------------------------------------------------------------------

// Everything a session's end shows: the scene, the counts, and a picture of every viewport.
struct Outcome {
    Replay result;
    int strokesShown;  // by the last redraw
    std::vector<Image> pictures;
};

// Finishes the stepper first, then reads the scene and the counts, and only then asks for the
// pictures. The stepper is changed by this, so a caller that wants to go on with it has to restore
// a snapshot.
Outcome outcomeOf(Stepper &stepper, size_t viewports) {
    stepper.finish();
    Outcome out{stepper.result(), stepper.strokesShown(), {}};
    for (size_t v = 0; v < viewports; ++v) out.pictures.push_back(stepper.picture(int(v)));
    return out;
}

// The scene's text is compared first on its own, so that a difference is printed; the whole result
// and the pixels are only tested for equality, which keeps a failed picture from filling the log.
void expectSame(const Outcome &got, const Outcome &expected) {
    EXPECT_EQ(got.result.obj, expected.result.obj);
    EXPECT_TRUE(got.result == expected.result);
    EXPECT_EQ(got.strokesShown, expected.strokesShown);
    // Guards the indexing below. A failed assert leaves only this helper, and the calling test
    // goes on with its next round.
    ASSERT_EQ(got.pictures.size(), expected.pictures.size());
    for (size_t v = 0; v < got.pictures.size(); ++v) {
        EXPECT_EQ(got.pictures[v].width, expected.pictures[v].width) << "viewport " << v;
        EXPECT_EQ(got.pictures[v].height, expected.pictures[v].height) << "viewport " << v;
        EXPECT_TRUE(got.pictures[v].rgba == expected.pictures[v].rgba) << "viewport " << v;
    }
}

// A stepper put back to the state after k steps, then given steps k..n, ends as one that took
// the n steps straight: after the rest of the steps had run once, and again from the same
// snapshot.
TEST(Snapshot, RestoredThenReplayedEndsAsAStraightReplay) {
    // Counted from 0, there are 23 steps. Steps 8, 10 and 16 leave a stroke open; the save-load,
    // some pointer steps and the resize at step 17 come in while one is, so a snapshot has to
    // carry a half-drawn stroke as well as the finished scene.
    const SessionFile session = sessionOf(
        R"({"do": "paint", "on": true},
           {"do": "stroke", "viewport": "front", "points": [[20, 20], [40, 35], [60, 70]]},
           {"do": "stroke", "viewport": "side", "points": [[30, 30], [50, 60]]},
           {"do": "redraw", "viewport": "front", "picture": "early"},
           {"do": "freeze"},
           {"do": "camera", "viewport": "side", "camera": {"kind": "perspective", "eye": [0, 3, 9],
            "target": [0, 0, 0], "fov": 45, "near": 0.5, "far": 40}},
           {"do": "time", "seconds": 1.5},
           {"do": "copy"},
           {"do": "stroke", "viewport": "front", "points": [[100, 20], [120, 40]], "up": false},
           {"do": "save-load"},
           {"do": "stroke", "viewport": "front", "points": [[5, 5], [30, 30]], "up": false},
           {"do": "pointer", "viewport": "front", "action": "move", "x": 50, "y": 50},
           {"do": "pointer", "viewport": "front", "action": "up", "x": 50, "y": 50},
           {"do": "paint", "on": true},
           {"do": "stroke", "viewport": "side", "points": [[10, 80], [40, 20], [80, 40]]},
           {"do": "reset"},
           {"do": "stroke", "viewport": "front", "points": [[70, 70], [90, 100]], "up": false},
           {"do": "resize", "viewport": "front", "width": 200, "height": 150},
           {"do": "pointer", "viewport": "front", "action": "move", "x": 150, "y": 140},
           {"do": "pointer", "viewport": "front", "action": "up", "x": 150, "y": 140},
           {"do": "freeze"},
           {"do": "redraw", "viewport": "front", "picture": "late"},
           {"do": "stroke", "viewport": "side", "points": [[60, 10]]})");
    const size_t n = session.steps.size(), views = session.viewports.size();
    Outcome straight;
    {
        // The block ends this stepper before the loop below makes its own on the same module; only
        // its outcome is kept.
        Stepper stepper(DRAVEL_MODULE, session.viewports);
        for (const Step &step : session.steps) stepper.apply(step);
        straight = outcomeOf(stepper, views);
    }
    // The session did all it says: the resize, strokes kept and dropped, two objects.
    EXPECT_EQ(straight.pictures[0].width, 200);
    EXPECT_EQ(straight.pictures[0].height, 150);
    EXPECT_EQ(straight.pictures[1].width, 120);
    EXPECT_EQ(straight.result.objects, 2u);
    // The stroke at step 10 has two points, and the move to (50, 50) adds a third; the release at
    // the same place adds none. These counts keep the test from passing on a session in which
    // nothing was dropped.
    EXPECT_EQ(straight.result.kept.strokesPaintOff, 1);
    EXPECT_EQ(straight.result.kept.pointsPaintOff, 3);
    EXPECT_GT(straight.result.kept.strokesKept, 0);

    // Each k stops after a step of another kind: a stroke, a freeze, a copy, a stroke left
    // open and one that painting off drops, a reset, a resize, a redraw.
    for (size_t k : {size_t(0), size_t(1), size_t(3), size_t(5), size_t(8), size_t(9), size_t(10),
                     size_t(11), size_t(16), size_t(17), size_t(18), n - 2, n - 1, n}) {
        SCOPED_TRACE("snapshot after " + std::to_string(k) + " steps");
        Stepper stepper(DRAVEL_MODULE, session.viewports);
        // The snapshot is taken between steps: k = 0 is a stepper that has done nothing, k = 18
        // one just resized with a stroke open, and k = n one with no steps left, where the restore
        // alone has to give the result.
        for (size_t i = 0; i < k; ++i) stepper.apply(session.steps[i]);
        const std::unique_ptr<Stepper::Snapshot> snapshot = stepper.snapshot();
        // Runs on past the snapshot first, so that the restore has later strokes, sizes and scene
        // changes to take back and does not merely meet the state it saved.
        for (size_t i = k; i < n; ++i) stepper.apply(session.steps[i]);
        // The first round restores over a stepper that has taken the remaining steps, the second
        // over one that outcomeOf has also finished. Both use the one snapshot, so a restore must
        // neither use it up nor let later steps change it.
        for (int round = 0; round < 2; ++round) {
            stepper.restore(*snapshot);
            for (size_t i = k; i < n; ++i) stepper.apply(session.steps[i]);
            expectSame(outcomeOf(stepper, views), straight);
        }
    }
}

}  // namespace
}  // namespace host_tool
