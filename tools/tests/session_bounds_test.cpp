// What a session reader takes at most: a journal or a session file as large as serve writes is
// read, and past the bounds (bytes, steps, points) a file is refused in one line.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tools/dravel-host/commands/serve.h"
#include "tools/dravel-host/files/files.h"
#include "tools/dravel-host/session/journal.h"
#include "tools/dravel-host/session/session_file.h"

namespace host_tool {
namespace {

namespace fs = std::filesystem;

std::string scratchPath(const std::string &tail) {
    const auto *test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string path = std::string(DRAVEL_SCRATCH) + "/bounds-" + test->name() + tail;
    std::error_code ignored;
    fs::remove(fsPath(path), ignored);
    return path;
}

std::string refusalOf(const std::function<void()> &call) {
    try {
        call();
    } catch (const InputError &e) {
        return e.what();
    }
    return "(read)";
}

const ReadBounds kServes{kMaxSessionFileBytes, kMaxSteps, kMaxPoints};

// A million points drawn as serve journals a drag (a stroke's first point, then its moves in
// extends), with the fractions a browser's pointer gives: past the 16 MiB that serve once read.
// Both the journal and the session file serve saves of it read back whole.
TEST(SessionBounds, AMillionPointsAsServeWritesThemReadBack) {
    const std::string path = scratchPath(".jsonl");
    SessionFile head = parseSession(R"({"steps": []})", "head.json");
    constexpr int kStrokes = 1000, kPoints = 1000, kPerExtend = 50;
    {
        JournalWriter journal(path, head);
        Step stroke{};
        stroke.kind = Step::Kind::stroke;
        stroke.up = false;
        for (int s = 0; s < kStrokes; ++s) {
            stroke.points = {{s + 0.3333333333333333, 1.6666666666666667}};
            journal.add(stroke);
            std::vector<standin::WindowPoint> moves;
            for (int p = 1; p < kPoints; ++p) {
                moves.push_back({p + 0.1428571428571428, s + 0.7142857142857143});
                if (moves.size() == kPerExtend || p == kPoints - 1) {
                    journal.extend(moves, p == kPoints - 1);
                    moves.clear();
                }
            }
        }
    }
    EXPECT_GT(fs::file_size(fsPath(path)), uint64_t{16} << 20);
    const SessionFile journal = readSession(path, kServes);
    ASSERT_EQ(journal.steps.size(), size_t(kStrokes));
    EXPECT_EQ(journal.steps[999].points.size(), size_t(kPoints));
    EXPECT_EQ(journal.steps[999].points[998].y, 999.7142857142857);

    const std::string saved = scratchPath(".json");
    writeFile(saved, writeSession(journal));
    EXPECT_EQ(writeSession(readSession(saved, kServes)), writeSession(journal));
}

// Past a bound: the steps held, their points, the
// bytes of a file; each refused in one line that names the place and the bound.
TEST(SessionBounds, PastABoundIsRefusedInOneLine) {
    const std::string header = R"({"journal": "dravel-host", "version": 1})"
                               "\n";
    const std::string stroke =
        R"({"step": {"do": "stroke", "viewport": 0, "points": [[1, 1], [2, 2]]}})"
        "\n";
    const std::string session = R"({"steps": [{"do": "freeze"}, {"do": "freeze"},)"
                                R"( {"do": "freeze"}]})";
    struct Case {
        const char *what;
        std::string text;
        ReadBounds bounds;
        std::string refusal;
    };
    const Case cases[] = {
        {"steps in a journal",
         header + stroke + stroke + stroke,
         {1 << 20, 2, 100},
         "j.jsonl: line 4: more than 2 steps, the most that is read"},
        {"an undone step forgotten by a new one frees its room",
         header + stroke + "{\"undo\": 1}\n" + stroke + stroke,
         {1 << 20, 2, 100},
         "(read)"},
        {"points in a journal's extends",
         header + R"({"step": {"do": "stroke", "viewport": 0, "points": [[1, 1]], "up": false}})"
                  "\n{\"extend\": [[2, 2], [3, 3]]}\n",
         {1 << 20, 10, 2},
         "j.jsonl: line 3: more than 2 points in the steps, the most that is read"},
        {"steps in a session file",
         session,
         {1 << 20, 2, 100},
         "j.jsonl: steps[2]: more than 2 steps, the most that is read"},
        {"bytes", session, {16, 10, 10}, "j.jsonl is larger than 16 bytes, the most that is read"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(refusalOf([&] { parseSession(c.text, "j.jsonl", c.bounds); }), c.refusal);
    }
    // A file is not read past the bound, whatever it is: a plain file at once, a device that
    // never ends once the bound is passed.
    const std::string big = scratchPath(".json");
    writeFile(big, session);
    EXPECT_EQ(refusalOf([&] {
                  readSession(big, {16, 10, 10});
              }),
              big + " goes on past 16 bytes, the most that is read of it");
#ifndef _WIN32
    EXPECT_EQ(refusalOf([&] {
                  readSession("/dev/zero", {1 << 20, 10, 10});
              }),
              "/dev/zero goes on past 1 MiB, the most that is read of it");
#endif
}

// A journal that begins with a byte-order mark is refused as such, at its first line, not read
// as a session file and refused at the second.
TEST(SessionBounds, AJournalWithAByteOrderMarkIsRefusedByName) {
    const std::string journal =
        "\xEF\xBB\xBF{\"journal\": \"dravel-host\", \"version\": 1}\n"
        "{\"step\": {\"do\": \"freeze\"}}\n";
    EXPECT_EQ(refusalOf([&] { parseSession(journal, "j.jsonl"); }),
              "j.jsonl: line 1: the journal begins with a byte-order mark; a journal is UTF-8 "
              "without one (remove its first three bytes)");
    EXPECT_EQ(parseSession(journal.substr(3), "j.jsonl").steps.size(), 1u);
}

}  // namespace
}  // namespace host_tool
