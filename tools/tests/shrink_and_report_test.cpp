// The pieces of `dravel-host validate` that need no module: cutting a failing list down, and
// text made safe for the JUnit report.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "tools/dravel-host/process/report.h"
#include "tools/sessions/shrink.h"

namespace host_tool {
namespace {

// The predicate stands in for running a session: true means the list still fails. The expected
// list is compared exactly, order included.
struct ShrinkCase {
    const char *name;
    std::function<bool(const std::vector<int> &)> fails;
    std::vector<int> expected;
};

bool holds(const std::vector<int> &steps, int value) {
    return std::find(steps.begin(), steps.end(), value) != steps.end();
}

TEST(Shrink, KeepsOnlyTheStepsTheFailureNeeds) {
    // In the second case 2500, 5000 and 7500 would each do alone; the expected list pins which one
    // survives, the last.
    const ShrinkCase cases[] = {
        {"three steps spread over a long list",
         [](const std::vector<int> &s) { return holds(s, 3) && holds(s, 571) && holds(s, 9120); },
         {3, 571, 9120}},
        {"one step of several that would each do",
         [](const std::vector<int> &s) {
             return std::any_of(s.begin(), s.end(), [](int v) { return v > 0 && v % 2500 == 0; });
         },
         {7500}},
        {"two steps in their order",
         [](const std::vector<int> &s) {
             auto a = std::find(s.begin(), s.end(), 40), b = std::find(s.begin(), s.end(), 20);
             // Compares positions, not values. Both end checks are needed: with 20 gone, b is the
             // end, and a < b would hold for a list that has only 40.
             return a != s.end() && b != s.end() && a < b;
         },
         {40, 20}},
    };
    for (const ShrinkCase &c : cases) {
        SCOPED_TRACE(c.name);
        // 0 to 9999 with 40 moved before 20, so that the last case has an order to keep.
        std::vector<int> steps(10000);
        std::iota(steps.begin(), steps.end(), 0);
        std::swap(steps[20], steps[40]);
        // The list has to fail before it is cut, or the result would say nothing about shrinking.
        ASSERT_TRUE(c.fails(steps));
        sessions::ShrinkFigures figures;
        // The third argument is asked whether time has run out; it answers no here, so timeUp has
        // to stay false.
        std::vector<int> cut = sessions::shrink<int>(
            steps, [&](std::vector<int> &candidate) { return c.fails(candidate); },
            [] { return false; }, &figures);
        EXPECT_EQ(cut, c.expected);
        EXPECT_FALSE(figures.timeUp);
        // Well under the 10000 trials that trying each step by itself would take, so steps have to
        // go in blocks.
        EXPECT_LT(figures.trials, 2000u);
    }
}

TEST(Shrink, StopsAtTheDeadlineWithAListThatStillFails) {
    std::vector<int> steps(1000);
    std::iota(steps.begin(), steps.end(), 0);
    int trials = 0;
    sessions::ShrinkFigures figures;
    // The counter goes up with each deadline query, not each run of the predicate: three queries
    // answer false, and the fourth and later ones true.
    std::vector<int> cut = sessions::shrink<int>(
        steps, [](std::vector<int> &s) { return holds(s, 999); }, [&] { return ++trials > 3; },
        &figures);
    EXPECT_TRUE(figures.timeUp);
    EXPECT_TRUE(holds(cut, 999));
    // Some cut has to be made and kept before time runs out; handing back the input unchanged
    // would not pass.
    EXPECT_LT(cut.size(), steps.size());
}

struct TextCase {
    const char *name;
    std::string in;
    std::string out;
};

TEST(Report, XmlTextIsEscapedAndValidUtf8) {
    // Each byte of a malformed sequence becomes its own U+FFFD (EF BF BD), so the three-byte
    // surrogate gives three. The controls input passes its length, 4, because the string would
    // otherwise end at the NUL.
    const TextCase cases[] = {
        {"markup", "a<b & \"c\" 'd'>", "a&lt;b &amp; &quot;c&quot; &apos;d&apos;&gt;"},
        {"UTF-8 kept", "\xC3\xBC \xE2\x82\xAC \xF0\x9F\x98\x80",
         "\xC3\xBC \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"a lone byte", "mod\xFFule", "mod\xEF\xBF\xBDule"},
        {"a sequence cut short", "x\xE2\x82", "x\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"an overlong slash", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"a surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"controls XML cannot hold", std::string("a\0b\x1b", 4) + "\tc\n", "a\\x00b\\x1B\tc\n"},
    };
    for (const TextCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(xmlEscaped(c.in), c.out);
    }
}

TEST(Report, JUnitCountsEachOutcomeAndKeepsAttributesOnOneLine) {
    // Times are in milliseconds: 1500 + 20 + 0 + 10 gives 1.530 seconds. A crash counts as an
    // error, not a failure. The last two values are the seed and the round.
    const std::vector<GroupResult> results{
        {"Activation", GroupStatus::fail, "first line <a>\nsecond", 1500, 7, 1},
        {"ToolSlots", GroupStatus::crash, "crashed with signal 11", 20, 7, 1},
        {"Exports", GroupStatus::skipped, "not on\nthis build", 0, 7, 1},
        {"Activation", GroupStatus::pass, "", 10, 8, 2},
    };
    const std::string xml = junitReport("m\xFF.so", results, "2026-12-18T10:00:00");
    // A failure's message attribute holds just the first line, as the element's body has the full
    // text. The skipped element has no body, so its message keeps both lines, with the break as
    // &#10;, since XML parsers turn a raw newline in an attribute into a space.
    for (const char *fragment : {
             "<testsuites name=\"dravel-host validate\" tests=\"4\" failures=\"1\" errors=\"1\" "
             "time=\"1.530\">",
             "<testsuite name=\"m\xEF\xBF\xBD.so\" tests=\"4\" failures=\"1\" errors=\"1\" "
             "skipped=\"1\" time=\"1.530\" timestamp=\"2026-12-18T10:00:00\">",
             "<property name=\"seed (round 2)\" value=\"8\"/>",
             "<failure message=\"first line &lt;a&gt;\" type=\"fail\">first line &lt;a&gt;\nsecond"
             "</failure>",
             "<error message=\"crashed with signal 11\" type=\"crash\">",
             "<skipped message=\"not on&#10;this build\"/>",
             "<testcase name=\"Activation (round 2)\" classname=\"validate.Activation\" "
             "time=\"0.010\"/>",
         })
        EXPECT_NE(xml.find(fragment), std::string::npos) << fragment << "\nin\n" << xml;
}

}  // namespace
}  // namespace host_tool
