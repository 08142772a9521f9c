// dravel-host below its command line: what a session file may say and how a wrong one is
// reported, a session written back as it was read, the OBJ text of a scene, the picture of a few
// draw calls, and an output folder that holds nothing until everything is written.
#include <gtest/gtest.h>

#include <limits.h>
#include <math.h>

#include <algorithm>
#include <filesystem>
#include <numbers>
#include <random>
#include <string>

#include "standin/draw_recorder.h"
#include "standin/scene.h"
#include "tools/dravel-host/commands/options.h"
#include "tools/dravel-host/engine/obj.h"
#include "tools/dravel-host/engine/replay.h"
#include "tools/dravel-host/files/files.h"
#include "tools/dravel-host/picture/raster.h"
#include "tools/dravel-host/picture/render.h"
#include "tools/dravel-host/session/session_file.h"

namespace host_tool {
namespace {

// Turns a parse into one string a table can compare: the InputError's text, or "(accepted)" when
// nothing is thrown, so refused and accepted texts share one table. The parser is told the file is
// called s.json, which is why that name opens the expected messages. Only InputError is caught. An
// exception of another type, such as one let through from the JSON library, escapes from here and
// fails the test instead of passing for a refusal.
std::string errorOf(const std::string &text) {
    try {
        parseSession(text, "s.json");
    } catch (const InputError &e) {
        return e.what();
    }
    return "(accepted)";
}

// A camera that any viewport may have.
#define SOUND_CAMERA                                                                          \
    R"("camera": {"kind": "perspective", "eye": [0, 0, 5], "target": [0, 0, 0], "fov": 50, )" \
    R"("near": 1, "far": 9})"

// One row of the table below. The text is a std::string rather than a literal because one case
// builds a name of 300 letters.
struct BadSession {
    const char *name;
    std::string text;
    // A fragment to be found somewhere in the error, not the whole of it. Rows may leave out the
    // "s.json:" prefix or the tail of a long message, and "(accepted)" stands for a text that must
    // parse.
    const char *message;
};

TEST(SessionFile, SaysWhereAndWhyAFileIsWrong) {
    // Some texts hold more than one fault, and so also fix the order of the checks. The viewport
    // of no width has an empty camera and the one of 8192 x 8192 has none, yet the size is what
    // gets reported. The second viewport named "a" lacks a width, yet its name is refused first.
    // The pixel cap is met exactly by 8192 x 2048 = 16777216, and one more row gives 16785408. The
    // width 18446744073709551615 is 2^64 - 1, which would turn into -1 in a signed 64-bit integer.
    const BadSession cases[] = {
        {"a syntax error by line and column",
         "{\n  \"steps\": [\n    {\"do\": \"paint\", \"on\": tru}\n  ]\n}",
         "s.json:3:30: syntax error while parsing value - invalid literal"},
        {"text that ends early", "{\"steps\": [", "s.json:1:12: syntax error"},
        {"an empty file", "", "s.json:1:1: syntax error"},
        {"not an object", "[1, 2]", "s.json: the session: expected an object"},
        {"no steps", "{\"viewports\": []}",
         "s.json: the session: \"viewports\" must be a list of at least one viewport"},
        {"steps missing", "{}", "s.json: the session: \"steps\" is missing"},
        {"an unknown top-level key", "{\"steps\": [], \"colour\": 1}",
         "s.json: the session: unknown key \"colour\""},
        {"an unknown step", "{\"steps\": [{\"do\": \"spin\"}]}",
         "s.json: steps[0]: unknown step \"spin\"; the steps are paint,"},
        {"a step without its kind", "{\"steps\": [{\"on\": true}]}",
         "s.json: steps[0]: \"do\" is missing"},
        {"a misspelt key in a step", "{\"steps\": [{\"do\": \"paint\", \"on\": true, \"of\": 1}]}",
         "steps[0]: unknown key \"of\""},
        {"paint without a boolean", "{\"steps\": [{\"do\": \"paint\", \"on\": 1}]}",
         "steps[0]: \"on\" must be true or false"},
        {"a point that is not a pair",
         "{\"steps\": [{\"do\": \"stroke\", \"viewport\": 0, \"points\": [[1, 2], [3]]}]}",
         "steps[0]: points[1] must be [x, y], two numbers"},
        {"a stroke of no points",
         "{\"steps\": [{\"do\": \"stroke\", \"viewport\": 0, \"points\": []}]}",
         "steps[0]: \"points\" must be a list of at least one [x, y]"},
        {"an unknown viewport name", "{\"steps\": [{\"do\": \"redraw\", \"viewport\": \"side\"}]}",
         "steps[0]: no viewport named \"side\"; the viewports are front, perspective"},
        {"a viewport number out of range", "{\"steps\": [{\"do\": \"redraw\", \"viewport\": 2}]}",
         "steps[0]: \"viewport\" must name a viewport or number one from 0 to 1"},
        {"a picture name with a slash",
         "{\"steps\": [{\"do\": \"redraw\", \"viewport\": 0, \"picture\": \"../x\"}]}",
         "steps[0]: \"picture\" must be letters, digits, '-' or '_'"},
        {"a camera whose far plane is not beyond its near one",
         "{\"viewports\": [{\"width\": 10, \"height\": 10, \"camera\": {\"kind\": "
         "\"orthographic\", \"eye\": [0, 0, 1],"
         " \"target\": [0, 0, 0], \"height\": 3, \"near\": 2, \"far\": 1}}], \"steps\": []}",
         "viewports[0].camera: \"far\" must lie beyond \"near\""},
        {"a viewport of no width",
         "{\"viewports\": [{\"width\": 0, \"height\": 10, \"camera\": {}}], \"steps\": []}",
         "viewports[0]: \"width\" must be a whole number from 1 to 8192"},
        {"two viewports of one name",
         "{\"viewports\": [{\"name\": \"a\", \"width\": 9, \"height\": 9, \"camera\": {\"kind\": "
         "\"perspective\","
         " \"eye\": [0, 0, 5], \"target\": [0, 0, 0], \"fov\": 50, \"near\": 1, \"far\": 9}},"
         " {\"name\": \"a\"}], \"steps\": []}",
         "viewports[1]: a second viewport named \"a\""},
        {"a number beyond a double, as a library error with its place",
         "{\"steps\": [\n {\"do\": \"time\", \"seconds\": 1e400}]}",
         "s.json:2:28: number overflow parsing '1e400'"},
        {"a width beyond every integer type",
         "{\"viewports\": [{\"width\": 18446744073709551615, \"height\": 10}], \"steps\": []}",
         "viewports[0]: \"width\" must be a whole number from 1 to 8192"},
        {"a viewport beyond the picture size cap",
         "{\"viewports\": [{\"width\": 8192, \"height\": 8192}], \"steps\": []}",
         "viewports[0]: a viewport of 8192 x 8192 pixels is larger than the 16777216 pixels"},
        {"two pictures whose names differ only in case",
         "{\"steps\": [{\"do\": \"redraw\", \"viewport\": 0, \"picture\": \"Drawing\"},"
         " {\"do\": \"redraw\", \"viewport\": 0, \"picture\": \"drawing\"}]}",
         "steps[1]: \"picture\" \"drawing\" differs from the earlier picture \"Drawing\" only in "
         "case"},
        // Each checked range at both ends, just inside and just outside.
        {"a viewport of one pixel",
         R"({"viewports": [{"width": 1, "height": 1, )" SOUND_CAMERA "}], \"steps\": []}",
         "(accepted)"},
        {"a viewport of the most pixels, its side the longest",
         R"({"viewports": [{"width": 8192, "height": 2048, )" SOUND_CAMERA "}], \"steps\": []}",
         "(accepted)"},
        {"a viewport a row over the most pixels",
         R"({"viewports": [{"width": 8192, "height": 2049, )" SOUND_CAMERA "}], \"steps\": []}",
         "viewports[0]: a viewport of 8192 x 2049 pixels is larger than the 16777216 pixels"},
        {"a viewport side over the longest",
         R"({"viewports": [{"width": 8193, "height": 1, )" SOUND_CAMERA "}], \"steps\": []}",
         "viewports[0]: \"width\" must be a whole number from 1 to 8192"},
        {"a resize to the most pixels and to one",
         R"({"steps": [{"do": "resize", "viewport": 0, "width": 2048, "height": 8192},)"
         R"( {"do": "resize", "viewport": 1, "width": 1, "height": 1}]})",
         "(accepted)"},
        {"a resize of no height",
         R"({"steps": [{"do": "resize", "viewport": 0, "width": 5, "height": 0}]})",
         "steps[0]: \"height\" must be a whole number from 1 to 8192"},
        {"a resize a side over the longest",
         R"({"steps": [{"do": "resize", "viewport": 0, "width": 1, "height": 8193}]})",
         "steps[0]: \"height\" must be a whole number from 1 to 8192"},
        {"a control's first and last index, and both values",
         R"({"steps": [{"do": "control", "label": "Paint", "index": 0, "value": 0},)"
         R"( {"do": "control", "label": "Paint", "index": 1048576, "value": 1}]})",
         "(accepted)"},
        {"a control index below the first",
         R"({"steps": [{"do": "control", "label": "Paint", "index": -1}]})",
         "steps[0]: \"index\" must be a whole number from 0 to 1048576"},
        {"a control index past the last",
         R"({"steps": [{"do": "control", "label": "Paint", "index": 1048577}]})",
         "steps[0]: \"index\" must be a whole number from 0 to 1048576"},
        {"a control value below 0",
         R"({"steps": [{"do": "control", "label": "Paint", "value": -1}]})",
         "steps[0]: \"value\" must be a whole number from 0 to 1"},
        {"a control value above 1",
         R"({"steps": [{"do": "control", "label": "Paint", "value": 2}]})",
         "steps[0]: \"value\" must be a whole number from 0 to 1"},
        {"window points at both ends of the range",
         R"({"steps": [{"do": "stroke", "viewport": 0, "points": [[-100000, 100000], [100000, -100000]]},)"
         R"( {"do": "pointer", "viewport": 1, "action": "move", "x": -100000, "y": 100000}]})",
         "(accepted)"},
        {"a stroke point just below the range",
         R"({"steps": [{"do": "stroke", "viewport": 0, "points": [[0, -100000.00001]]}]})",
         "steps[0]: points[0] must be [x, y], two numbers (window pixels, within 100000)"},
        {"a stroke point just above the range",
         R"({"steps": [{"do": "stroke", "viewport": 0, "points": [[100000.00001, 0]]}]})",
         "steps[0]: points[0] must be [x, y], two numbers (window pixels, within 100000)"},
        {"a pointer just below the range",
         R"({"steps": [{"do": "pointer", "viewport": 0, "action": "up", "x": -100000.00001, "y": 0}]})",
         "steps[0]: \"x\" must be a window pixel within 100000"},
        {"a pointer just above the range",
         R"({"steps": [{"do": "pointer", "viewport": 0, "action": "up", "x": 0, "y": 100000.00001}]})",
         "steps[0]: \"y\" must be a window pixel within 100000"},
        {"a picture named after a Windows device",
         "{\"steps\": [{\"do\": \"redraw\", \"viewport\": 0, \"picture\": \"Nul\"}]}",
         "steps[0]: \"picture\" \"Nul\" is a device name on Windows"},
        {"a picture name too long for a file",
         "{\"steps\": [{\"do\": \"redraw\", \"viewport\": 0, \"picture\": \"" +
             std::string(300, 'p') + "\"}]}",
         "steps[0]: \"picture\" must be letters, digits, '-' or '_', at most 200 of them"},
        // What a server accepts must replay: its viewports' names are its pictures' names.
        {"two viewports whose names differ only in case",
         "{\"viewports\": [{\"name\": \"Top\", \"width\": 9, \"height\": 9, \"camera\": {\"kind\": "
         "\"perspective\", \"eye\": [0, 0, 5], \"target\": [0, 0, 0], \"fov\": 50, \"near\": 1, "
         "\"far\": 9}}, {\"name\": \"top\"}], \"steps\": []}",
         "viewports[1]: a second viewport named \"top\" (names that differ only in case"},
        {"a viewport named after a Windows device",
         "{\"viewports\": [{\"name\": \"AUX\", \"width\": 9, \"height\": 9}], \"steps\": []}",
         "viewports[0]: \"name\" \"AUX\" is a device name on Windows"},
    };
    // A failure does not stop the loop, so one run shows all the rows that are wrong, and the
    // trace tells which row a failure belongs to.
    for (const BadSession &c : cases) {
        SCOPED_TRACE(c.name);
        // A substring search, which is what lets rows hold fragments. The second errorOf() call
        // runs only when the check fails, to print the message that came instead.
        EXPECT_NE(errorOf(c.text).find(c.message), std::string::npos) << errorOf(c.text);
    }
}

// A made-up command with one option of each sort the parser tells apart: required, optional with a
// value, repeated, and a flag. The nullptr in place of a value's name is what makes --quiet a
// flag, so "--quiet=1" is refused. One FILE is wanted, no more and no fewer: the cases below
// refuse both no word and a second word.
const Command kExample{"try",
                       "FILE",
                       1,
                       1,
                       "",
                       {{"--module", "PATH", "", Option::required},
                        {"--count", "N", ""},
                        {"--timeout", "SECONDS", ""},
                        {"--tag", "NAME", "", Option::repeated},
                        {"--quiet", nullptr, ""}}};

// Works like errorOf(), but for a command line. The words are checked in two stages: the
// constructor finds unknown, missing and doubled options, then the two getters check the values. A
// line with faults of both sorts therefore reports the one in its words.
std::string usageErrorOf(const std::vector<std::string> &words) {
    try {
        Arguments args(kExample, words);
        // The range travels with this call, since kExample says nothing of numbers: 1 and 1000 are
        // the bounds the message repeats. A line without --count is accepted, so the range applies
        // only to a value that was given.
        args.integer("--count", 0, 1, 1000);
        // No range is passed here, yet the message names 0.1 to 86400, so those bounds belong to
        // seconds() itself and hold for whichever command calls it.
        args.seconds("--timeout", 1);
    } catch (const UsageError &e) {
        return e.what();
    }
    return "(accepted)";
}

// What follows an option decides how it is read. In "--module --quiet" the second word is taken
// for an option, and the message says so, while the "-1" after --timeout is taken as its value and
// refused for its range. The word "-x" is refused as unknown although --module is missing too, so
// unknown options are reported before absent ones. The longest time, 86400 seconds, is one day,
// and the values just past both ends of each range are tried as well.
TEST(Options, NameTheOptionAndWhatItNeeds) {
    struct Case {
        const char *name;
        std::vector<std::string> words;
        const char *message;
    } cases[] = {
        {"a value as the next word or after =", {"f", "--module", "m", "--count=7"}, "(accepted)"},
        {"a missing value at the end", {"f", "--module"}, "try: --module needs a value: PATH"},
        {"a missing value before another option",
         {"f", "--module", "--quiet"},
         "--module needs a value: PATH (not the option --quiet)"},
        {"an empty value", {"f", "--module="}, "--module needs a value: PATH, not an empty word"},
        {"an empty next word", {"f", "--module", ""}, "not an empty word"},
        {"an unknown option",
         {"f", "--module", "m", "--colour", "red"},
         "try: unknown option --colour"},
        {"an unknown short option", {"f", "-x"}, "try: unknown option -x"},
        {"a required option left out", {"f"}, "try: --module PATH is required"},
        {"twice", {"f", "--module", "a", "--module=b"}, "try: --module given twice"},
        {"a flag with a value", {"f", "--module", "m", "--quiet=1"}, "--quiet takes no value"},
        {"a word too many",
         {"f", "g", "--module", "m"},
         "try takes FILE besides its options, not \"g\""},
        {"no word", {"--module", "m"}, "try takes FILE"},
        {"a number out of range",
         {"f", "--module", "m", "--count", "0"},
         "--count takes a whole number from 1 to 1000, not \"0\""},
        {"a number at both ends of its range, and the longest time",
         {"f", "--module", "m", "--count", "1000", "--timeout", "86400"},
         "(accepted)"},
        {"the least number and the shortest time",
         {"f", "--module", "m", "--count=1", "--timeout=0.1"},
         "(accepted)"},
        {"a time just under the shortest",
         {"f", "--module", "m", "--timeout", "0.099"},
         "--timeout takes a number of seconds from 0.1 to 86400, not \"0.099\""},
        {"a number just past the top of its range",
         {"f", "--module", "m", "--count", "1001"},
         "--count takes a whole number from 1 to 1000, not \"1001\""},
        {"a time just over the longest",
         {"f", "--module", "m", "--timeout", "86400.001"},
         "--timeout takes a number of seconds from 0.1 to 86400, not \"86400.001\""},
        {"a time below nothing", {"f", "--module", "m", "--timeout", "-1"}, "not \"-1\""},
        {"a number with text after it", {"f", "--module", "m", "--count", "5x"}, "not \"5x\""},
        {"not a number",
         {"f", "--module", "m", "--timeout", "nan"},
         "--timeout takes a number of seconds from 0.1 to 86400, not \"nan\""},
        {"an infinite limit", {"f", "--module", "m", "--timeout=inf"}, "not \"inf\""},
        {"no time at all", {"f", "--module", "m", "--timeout", "0"}, "not \"0\""},
        {"a limit shorter than any child's start",
         {"f", "--module", "m", "--timeout", "1e-9"},
         "not \"1e-9\""},
    };
    // The words are parsed again only to print the message of a failing row.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(usageErrorOf(c.words).find(c.message), std::string::npos)
            << usageErrorOf(c.words);
    }
    // Repeated options keep their order; --help wins over everything else.
    Arguments args(kExample, {"--tag", "b", "f", "--module=m", "--tag=a"});
    // The two values are given in both spellings, with FILE and another option between them. They
    // come back in the order of the command line, neither sorted nor grouped by spelling.
    EXPECT_EQ(args.all("--tag"), (std::vector<std::string>{"b", "a"}));
    // This line has an unknown option and lacks both FILE and --module, each of which throws in
    // the cases above. With --help among the words the constructor must return normally, or a user
    // could not ask for help from a half-typed command.
    EXPECT_TRUE(Arguments(kExample, {"--colour", "--help"}).help());
    // The usage line is built from the same table the parser reads. A required option stands bare,
    // an optional one in brackets, and a repeated one has dots after its bracket. A change to this
    // format has to be made here too, because the text is compared whole.
    EXPECT_EQ(usageLine(kExample),
              "dravel-host try FILE --module PATH [--count N] [--timeout SECONDS] [--tag NAME]... "
              "[--quiet]");
    // Numbers inside messages are printed as a person would type them: 1 without a decimal point,
    // and 0.25 without trailing zeros.
    EXPECT_EQ(plainNumber(1), "1");
    EXPECT_EQ(plainNumber(0.25), "0.25");
}

// One camera field made degenerate at a time, in a viewport that is otherwise sound.
TEST(SessionFile, RefusesADegenerateCamera) {
    // The inside of a camera object, without its braces, so that a case can append a key to
    // override one. It looks straight down the y axis, which is why it needs an "up" of its own:
    // the default [0, 1, 0] lies along that view, and a case below checks that this is refused.
    const std::string sound =
        R"("kind": "perspective", "eye": [0, 10, 0], "target": [0, 0, 0], "up": [0, 0, -1],)"
        R"( "fov": 50, "near": 1, "far": 20)";
    // The camera text goes between the braces of a camera object and the message is again a
    // fragment. Appending can replace a key but not remove one, so the case that needs the default
    // "up" writes its camera out in full. The orthographic case of two heights closes its own
    // viewport and opens a second one inside the string, and the braces added in the loop close
    // that second one. The eye at 1e300 has its own message, apart from the one for lying past the
    // edge: its square, 1e600, is beyond a double.
    struct Case {
        const char *name;
        std::string camera;
        const char *message;
    } cases[] = {
        {"a sound view from above", sound, "(accepted)"},
        {"a view from above with the default up",
         R"("kind": "perspective", "eye": [0, 10, 0], "target": [0, 0, 0], "fov": 50,)"
         R"( "near": 1, "far": 20)",
         "\"up\" must not point along the view"},
        {"an up of nothing", sound + R"(, "up": [0, 0, 0])", "\"up\" must not be [0, 0, 0]"},
        {"an eye on the target", sound + R"(, "target": [0, 10, 0])",
         "\"eye\" and \"target\" must differ"},
        {"an eye too far to compute with", sound + R"(, "eye": [1e300, 1e300, 0])",
         "\"eye\" is too large to compute with"},
        {"a straight angle", sound + R"(, "fov": 180)", "\"fov\" must be an angle"},
        {"no angle", sound + R"(, "fov": 0)", "\"fov\" must be an angle"},
        {"near at far", sound + R"(, "near": 20)", "\"far\" must lie beyond \"near\""},
        {"an unknown key inside the camera", sound + R"(, "zoom": 2)", "unknown key \"zoom\""},
        // Each range at both ends, just inside and just outside.
        {"every point and plane at the edge of the world",
         R"("kind": "perspective", "eye": [1e6, -1e6, 1e6], "target": [-1e6, 1e6, -1e6],)"
         R"( "up": [0, 0, -1e6], "fov": 50, "near": -1e6, "far": 1e6)",
         "(accepted)"},
        {"an eye just past the edge of the world", sound + R"(, "eye": [0, 1000000.001, 0])",
         "\"eye\" must lie within 1e+06 of the origin"},
        {"a target just past the other edge", sound + R"(, "target": [-1000000.001, 0, 0])",
         "\"target\" must lie within 1e+06 of the origin"},
        {"an up just past the edge", sound + R"(, "up": [0, 0, -1000000.001])",
         "\"up\" must lie within 1e+06"},
        {"a near plane just past the edge", sound + R"(, "near": -1000000.001)",
         "\"near\" and \"far\" must lie within 1e+06"},
        {"a far plane just past the edge", sound + R"(, "far": 1000000.001)",
         "\"near\" and \"far\" must lie within 1e+06"},
        {"the narrowest angle", sound + R"(, "fov": 1e-9)", "(accepted)"},
        {"the widest angle", sound + R"(, "fov": 179.999999)", "(accepted)"},
        {"an angle below nothing", sound + R"(, "fov": -1e-9)", "\"fov\" must be an angle"},
        {"an orthographic view of the least and the most height",
         R"("kind": "orthographic", "eye": [0, 0, 5], "target": [0, 0, 0], "height": 1e-6,)"
         R"( "near": 0, "far": 9}}, {"width": 9, "height": 9, "camera": {"kind": "orthographic",)"
         R"( "eye": [0, 0, 5], "target": [0, 0, 0], "height": 1e6, "near": 0, "far": 9)",
         "(accepted)"},
        {"an orthographic view just under the least height",
         R"("kind": "orthographic", "eye": [0, 0, 5], "target": [0, 0, 0], "height": 9.99e-7,)"
         R"( "near": 0, "far": 9)",
         "\"height\" (world units across the view) must be from 1e-06 to 1e+06"},
        {"an orthographic view just over the most height",
         R"("kind": "orthographic", "eye": [0, 0, 5], "target": [0, 0, 0], "height": 1000000.001,)"
         R"( "near": 0, "far": 9)",
         "\"height\" (world units across the view) must be from 1e-06 to 1e+06"},
        {"an orthographic view of no height",
         R"("kind": "orthographic", "eye": [0, 0, 5], "target": [0, 0, 0], "height": 0,)"
         R"( "near": 0, "far": 9)",
         "\"height\" (world units across the view) must be from"},
    };
    // Each camera goes into a viewport of 9 by 9 pixels with no steps, so an error can come from
    // nowhere but the camera.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A later key of the same name wins in nlohmann's reading: each case overrides one field.
        const std::string text = R"({"viewports": [{"width": 9, "height": 9, "camera": {)" +
                                 c.camera + "}}], \"steps\": []}";
        EXPECT_NE(errorOf(text).find(c.message), std::string::npos) << errorOf(text);
    }
}

// Reads a layout of one named and one unnamed viewport and checks what the parser fills in by
// itself: names, viewport numbers and the picture of a redraw.
TEST(SessionFile, ReadsEveryKindOfStep) {
    SessionFile s = parseSession(R"({
        "viewports": [
          {"name": "p", "width": 320, "height": 200, "camera": {"kind": "perspective", "eye": [1, 2, 3],
           "target": [0, 0, 0], "fov": 45, "near": 0.1, "far": 10}},
          {"width": 64, "height": 48, "camera": {"kind": "orthographic", "eye": [0, 0, 5],
           "target": [0, 0, 0], "up": [1, 0, 0], "height": 4, "near": 0, "far": 10}}],
        "steps": [
          {"do": "paint", "on": true}, {"do": "stroke", "viewport": "viewport1", "points": [[1, 2], [3.5, 4]]},
          {"do": "reset"}, {"do": "redraw", "viewport": 0}, {"do": "redraw", "viewport": 1, "picture": "x"},
          {"do": "freeze"}, {"do": "time", "seconds": -1.5}, {"do": "copy"}, {"do": "save-load"}]})",
                                 "s.json");
    // The size checks here are ASSERTs because the lines after them index into the list. A wrong
    // size has to end the test before it reads past the end.
    ASSERT_EQ(s.viewports.size(), 2u);
    EXPECT_EQ(s.viewports[0].name, "p");
    EXPECT_EQ(s.viewports[0].viewport.camera.kind, standin::Camera::Kind::perspective);
    // A viewport without a name gets "viewport" and its index, counted from 0. Steps can refer to
    // it by that name, as the stroke here does.
    EXPECT_EQ(s.viewports[1].name, "viewport1");
    EXPECT_EQ(s.viewports[1].viewport.camera.up, (standin::Vec3{1, 0, 0}));
    // This also guards the loop below, which indexes kinds[] by the number of steps that were
    // read. With a tenth step it would run past the nine entries.
    ASSERT_EQ(s.steps.size(), 9u);
    using K = Step::Kind;
    const K kinds[] = {K::paint,  K::stroke, K::reset, K::redraw,  K::redraw,
                       K::freeze, K::time,   K::copy,  K::saveLoad};
    for (size_t i = 0; i < s.steps.size(); ++i) EXPECT_EQ(s.steps[i].kind, kinds[i]) << i;
    // The text said "viewport1". A step holds the index, so the name is resolved while parsing and
    // replay needs no lookup.
    EXPECT_EQ(s.steps[1].viewport, 1);
    ASSERT_EQ(s.steps[1].points.size(), 2u);
    EXPECT_EQ(s.steps[1].points[1].x, 3.5);
    EXPECT_EQ(s.steps[3].picture, "p");  // a redraw's picture is named after its viewport
    EXPECT_EQ(s.steps[4].picture, "x");
    EXPECT_EQ(s.steps[6].seconds, -1.5);

    // Without viewports, the host's standard two.
    SessionFile plain = parseSession(R"({"steps": []})", "s.json");
    ASSERT_EQ(plain.viewports.size(), 2u);
    EXPECT_EQ(plain.viewports[0].name, "front");
    EXPECT_EQ(plain.viewports[1].name, "perspective");
}

// Every step kind written back reads back the same, doubles to the last bit.
TEST(SessionWrite, ReadsBackTheSameSteps) {
    // The steps below name the viewports front, top and right, so this file must keep viewports of
    // those names. It must also have an empty list of steps, because the text "steps": [] is
    // searched for and replaced.
    SessionFile session = readSession(DRAVEL_EXAMPLES "/quad.json");  // the default layout
    // Fourteen steps, and the checks at the end of the test refer to them by index, so a new one
    // belongs at the end. Values such as 3.0000000000000004, the next double after 3, and
    // 0.30000000000000004, the next after 0.3, come back changed if the writer prints fewer than
    // 17 significant digits.
    const char *steps = R"([
        {"do": "paint", "on": true}, {"do": "reset"}, {"do": "freeze"}, {"do": "copy"},
        {"do": "save-load"}, {"do": "time", "seconds": 0.1},
        {"do": "stroke", "viewport": "top", "points": [[0.1, 2], [1e-7, 3.0000000000000004]]},
        {"do": "stroke", "viewport": 0, "points": [[5, 5]], "up": false},
        {"do": "pointer", "viewport": "right", "action": "up", "x": 7.25, "y": -3},
        {"do": "redraw", "viewport": "front", "picture": "after"},
        {"do": "camera", "viewport": 1, "camera": {"kind": "orthographic", "eye": [0, 9, 0],
         "target": [0, 0, 0], "up": [1, 0, 0], "height": 0.30000000000000004, "near": 1,
         "far": 19}},
        {"do": "control", "label": "Paint", "value": 0}, {"do": "control", "label": "Freeze Frame"},
        {"do": "control", "label": "Paint", "index": 3, "value": 1}])";
    // Puts the steps into the written session by text: 11 is the length of "steps": [] as the
    // writer spells it. If the writer changed that spelling, find() would return npos and
    // replace() would throw, so the test would stop rather than go on without steps.
    const std::string text = writeSession(session).replace(
        writeSession(session).find("\"steps\": []"), 11, std::string("\"steps\": ") + steps);
    const SessionFile first = parseSession(text, "first.json");
    const std::string written = writeSession(first);
    const SessionFile second = parseSession(written, "second.json");
    // Comparing the two texts covers the fields without an operator for comparing steps. It cannot
    // show a key that the writer leaves out, since that would be gone from both texts. The checks
    // below on single fields, read after one writing, cover such keys.
    EXPECT_EQ(writeSession(second), written);
    ASSERT_EQ(second.steps.size(), 14u);
    EXPECT_EQ(second.steps[6].points[1].y, 3.0000000000000004);
    // True is the default and is not written, so this false survives only if the writer puts the
    // key out.
    EXPECT_FALSE(second.steps[7].up);
    EXPECT_EQ(second.steps[8].action, Step::Pointer::up);
    EXPECT_EQ(second.steps[10].camera.viewHeight, 0.30000000000000004);
    EXPECT_EQ(second.steps[10].camera.up, (standin::Vec3{1, 0, 0}));
    // A control without a value is not the same as one with the value 0, and the flag keeps the
    // two apart. The "Freeze Frame" step gave none, so none may appear after the round trip.
    EXPECT_FALSE(second.steps[12].hasValue);
    EXPECT_EQ(second.steps[13].index, 3);
}

// What the writer must write, written out: every key of every step kind, a control's index 0
// and value 0 among them, each number as it was read, and the keys left at their defaults left
// out.
TEST(SessionWrite, WritesEveryKeyOfEveryStep) {
    // Viewports are given here both by number and by name, and some keys are left out on purpose,
    // so that the expected text shows what the writer makes of each.
    const SessionFile session = parseSession(R"({"description": "all of it",
        "viewports": [
          {"name": "p", "width": 320, "height": 200, "camera": {"kind": "perspective",
           "eye": [1, 2, 3.5], "target": [0, -1, 0], "up": [0, 0, 1], "fov": 45, "near": 0.1,
           "far": 10}},
          {"width": 64, "height": 48, "camera": {"kind": "orthographic", "eye": [0, 0, 5],
           "target": [0, 0, 0], "height": 4, "near": -2, "far": 10}}],
        "steps": [
          {"do": "paint", "on": false},
          {"do": "stroke", "viewport": 1, "points": [[1, 2], [3.5, -4]]},
          {"do": "stroke", "viewport": "p", "points": [[0, 0]], "up": false},
          {"do": "reset"},
          {"do": "redraw", "viewport": 0},
          {"do": "redraw", "viewport": 1, "picture": "x-1"},
          {"do": "freeze"},
          {"do": "time", "seconds": -1.25},
          {"do": "copy"},
          {"do": "save-load"},
          {"do": "camera", "viewport": "viewport1", "camera": {"kind": "perspective",
           "eye": [0, 9, 0], "target": [0, 0, 0], "up": [1, 0, 0], "fov": 30, "near": 1,
           "far": 19}},
          {"do": "resize", "viewport": 0, "width": 7, "height": 9},
          {"do": "control", "label": "Paint", "index": 0, "value": 0},
          {"do": "control", "label": "Freeze Frame"},
          {"do": "pointer", "viewport": 1, "action": "down", "x": 0, "y": -0.5},
          {"do": "pointer", "viewport": 0, "action": "move", "x": 2, "y": 3},
          {"do": "pointer", "viewport": 0, "action": "up", "x": 4, "y": 5}]})",
                                             "s.json");
    // The text is compared byte for byte. Viewport numbers come out as names. Doubles keep a
    // decimal point (1 becomes 1.0), while widths, heights, indexes and control values stay whole.
    // A camera's "up" and a redraw's "picture" are written even where the input left them out:
    // viewport1 gets [0.0,1.0,0.0] and the redraw of viewport 0 gets "p". The "up" of a stroke is
    // written only when false.
    EXPECT_EQ(writeSession(session), R"({
  "description": "all of it",
  "viewports": [
    {"name":"p","width":320,"height":200,"camera":{"kind":"perspective","eye":[1.0,2.0,3.5],"target":[0.0,-1.0,0.0],"up":[0.0,0.0,1.0],"fov":45.0,"near":0.1,"far":10.0}},
    {"name":"viewport1","width":64,"height":48,"camera":{"kind":"orthographic","eye":[0.0,0.0,5.0],"target":[0.0,0.0,0.0],"up":[0.0,1.0,0.0],"height":4.0,"near":-2.0,"far":10.0}}
  ],
  "steps": [
    {"do":"paint","on":false},
    {"do":"stroke","viewport":"viewport1","points":[[1.0,2.0],[3.5,-4.0]]},
    {"do":"stroke","viewport":"p","points":[[0.0,0.0]],"up":false},
    {"do":"reset"},
    {"do":"redraw","viewport":"p","picture":"p"},
    {"do":"redraw","viewport":"viewport1","picture":"x-1"},
    {"do":"freeze"},
    {"do":"time","seconds":-1.25},
    {"do":"copy"},
    {"do":"save-load"},
    {"do":"camera","viewport":"viewport1","camera":{"kind":"perspective","eye":[0.0,9.0,0.0],"target":[0.0,0.0,0.0],"up":[1.0,0.0,0.0],"fov":30.0,"near":1.0,"far":19.0}},
    {"do":"resize","viewport":"p","width":7,"height":9},
    {"do":"control","label":"Paint","index":0,"value":0},
    {"do":"control","label":"Freeze Frame"},
    {"do":"pointer","viewport":"viewport1","action":"down","x":0.0,"y":-0.5},
    {"do":"pointer","viewport":"p","action":"move","x":2.0,"y":3.0},
    {"do":"pointer","viewport":"p","action":"up","x":4.0,"y":5.0}
  ]
}
)");
}

// In a scene, a polygon counts points from 0 within its own object. In OBJ, the count starts at 1
// and runs on through the whole file, so the writer has to add the points of the objects before.
TEST(Obj, NamesObjectsAndCountsPointsAcrossTheFile) {
    standin::Scene scene;
    // An object without points still gets its "o" line and must not shift the numbers of those
    // after it.
    scene.objects.push_back({"empty", {}, {}});
    scene.objects.push_back({"dravelObj_0",
                             {{0.1, -2, 3e-20}, {1, 2, 3}, {4, 5, 6}},
                             {{0, "", {0, 1}}, {0, "", {1, 2}}}});
    // Three points come before this object, so its points 0, 1 and 2 become 4, 5 and 6. The
    // polygon {1, 0} is written "l 5 4", with its order kept. The three polygons have two, three
    // and one point, which gives a line, a face and a point element.
    scene.objects.push_back({"next",
                             {{7, 8, 9}, {1.5, 0, 0}, {0, 0, 0}},
                             {{0, "", {1, 0}}, {0, "", {0, 1, 2}}, {0, "", {2}}}});
    // Coordinates are printed with 17 significant digits, enough for a double to be read back
    // exactly. That is why 0.1 appears as 0.10000000000000001, while 1.5, which a double holds
    // exactly, stays short.
    EXPECT_EQ(writeObj(scene),
              "# kesmo_Dravel scene, written by dravel-host\n"
              "o empty\n"
              "o dravelObj_0\n"
              "v 0.10000000000000001 -2 3.0000000000000003e-20\n"
              "v 1 2 3\n"
              "v 4 5 6\n"
              "l 1 2\n"
              "l 2 3\n"
              "o next\n"
              "v 7 8 9\n"
              "v 1.5 0 0\n"
              "v 0 0 0\n"
              "l 5 4\n"
              "f 4 5 6\n"
              "p 6\n");
}

// A recorded call with just its kind set. The tests fill in the fields their kind of call needs,
// and the others keep their initial values. There is no context because render() works from the
// list of calls alone.
standin::DrawCall call(standin::DrawCall::Op op) {
    return {.op = op, .viewport = 0, .context = nullptr};
}

// The calls form a sequence with state: a colour, a texture and its coordinates are set first and
// apply to the shapes drawn after them. Their order in the list is therefore part of what is
// tested.
TEST(Render, PaintsCallsInOrderOverTheBackground) {
    const standin::Viewport view{40, 30, standin::Camera::front(30, 10)};
    std::vector<standin::DrawCall> calls;
    auto colour = call(standin::DrawCall::Op::setColor);
    colour.rgba = {1, 0, 0, 1};
    calls.push_back(colour);
    auto line = call(standin::DrawCall::Op::line);
    // A horizontal line through y = 5, given in window pixels, so the camera plays no part in
    // where it lands. The pixel (20, 5) checked below lies on it.
    line.p = {{{2, 5, 0.5}, {37, 5, 0.5}}};
    line.system = lw::kSystemWindow;
    calls.push_back(line);
    // A 2 by 2 texture, opaque blue at the top left, transparent elsewhere, over the lower half.
    auto texture = call(standin::DrawCall::Op::setTexture);
    texture.size = 2;
    // Four texels of four bytes each, red, green, blue and alpha, from the top row down. The first
    // is opaque blue and the other twelve bytes are zero, which makes those texels transparent.
    texture.texelCopy = {0, 0, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    calls.push_back(texture);
    auto uvs = call(standin::DrawCall::Op::setUVs);
    // One texture coordinate for each corner of the quad, in the same order as its points: (0, 0)
    // goes with the top left corner and (1, 1) with the bottom right.
    uvs.uv = {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}};
    calls.push_back(uvs);
    // Red is still the current colour after the line. White is set so that the blue texel is
    // expected to come out as pure blue.
    colour.rgba = {1, 1, 1, 1};
    calls.push_back(colour);
    auto quad = call(standin::DrawCall::Op::quad);
    // The quad covers x from 0 to 40 and y from 10 to 30, so a texel fills 20 by 10 pixels. The
    // pixel (5, 12) falls into the blue one at the top left, and (32, 27) and (30, 27) into the
    // transparent one at the bottom right.
    quad.p = {{{0, 10, 0.5}, {40, 10, 0.5}, {40, 30, 0.5}, {0, 30, 0.5}}};
    quad.system = lw::kSystemWindow;
    calls.push_back(quad);

    Image image = render(calls, view);
    ASSERT_EQ(image.width, 40);
    ASSERT_EQ(image.height, 30);
    // Copies red, green and blue and leaves out alpha. The coordinates are not checked, so they
    // must lie inside the picture, whose size is asserted just above.
    auto rgb = [&](int x, int y) { return std::vector<int>(image.at(x, y), image.at(x, y) + 3); };
    const std::vector<int> red{255, 0, 0}, blue{0, 0, 255};
    const std::vector<int> background(kBackground, kBackground + 3);
    // The ground grid's lines (every 10 pixels here, 10 units apart) are behind the calls;
    // (22, 8) and (32, 27) lie between them.
    EXPECT_EQ(rgb(20, 5), red);
    // This pixel lies between the line at y = 5 and the quad, which starts at y = 10, so neither
    // shape may have spilled over to it.
    EXPECT_EQ(rgb(22, 8), background);
    EXPECT_EQ(rgb(5, 12), blue);         // the opaque texel
    EXPECT_EQ(rgb(32, 27), background);  // a transparent one shows what lies below
    EXPECT_EQ(rgb(30, 27), std::vector<int>(kGridFine, kGridFine + 3));  // and the grid

    std::string png = encodePng(image);
    ASSERT_GT(png.size(), 8u);
    // The eight bytes a PNG file starts with. The first is not ASCII, and the line endings among
    // them show up a file that was changed by a text conversion.
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

// Points near and beyond 2^31, and beyond any int, as a module may draw them: each is painted
// or left off the picture, and no conversion is undefined (the sanitizer build checks).
TEST(Render, TakesAnyCoordinate) {
    const standin::Viewport view{40, 30, standin::Camera::front(30, 10)};
    // The values sit where conversions to int go wrong. 2147483647.5 still truncates to the
    // largest int but rounds past it, 2147483648 is 2^31 itself, and -2147483649 is one below the
    // smallest int. 4.5e15 is far beyond an int, yet doubles of that size still tell half pixels
    // apart.
    const double far[] = {2147483647.5, 2147483648.0, -2147483649.0, 1e300, -1e300, 4.5e15};
    std::vector<standin::DrawCall> calls;
    // Each value goes through the four kinds of shape, since points, lines, texts and quads turn
    // coordinates into pixels in their own ways.
    for (double f : far) {
        auto point = call(standin::DrawCall::Op::point);
        point.p[0] = {f, f, 0.5};
        point.system = lw::kSystemWindow;
        calls.push_back(point);
        auto line = call(standin::DrawCall::Op::line);
        line.p = {{{f, 10, 0.5}, {20, 10, 0.5}}};  // ends inside the picture
        line.system = lw::kSystemWindow;
        calls.push_back(line);
        auto text = call(standin::DrawCall::Op::text);
        // The signs differ between x and y, so every value puts one coordinate far out on the
        // negative side and the other far out on the positive side.
        text.p[0] = {f, -f, 0.5};
        text.text = "far";
        text.system = lw::kSystemWindow;
        calls.push_back(text);
        auto quad = call(standin::DrawCall::Op::quad);
        quad.p = {{{0, 0, 0.5}, {f, 0, 0.5}, {f, f, 0.5}, {0, f, 0.5}}};
        quad.system = lw::kSystemWindow;
        calls.push_back(quad);
    }
    Image image = render(calls, view);
    // A picture of no calls still has its background and grid. Comparing with it, rather than with
    // a fixed colour, shows that something was painted at the pixel even if a grid line runs
    // there.
    const Image empty = render({}, view);
    ASSERT_EQ(image.width, 40);
    // The lines from far away reach their ends inside the picture.
    EXPECT_NE(std::vector<int>(image.at(19, 10), image.at(19, 10) + 3),
              std::vector<int>(empty.at(19, 10), empty.at(19, 10) + 3));
}

// The two ends in window pixels. Their order matters, as clipping must keep the direction a
// segment was drawn in.
struct Segment {
    double x0, y0, x1, y1;
};

// Where a segment is cut by the picture and a margin of 4 pixels around it, as lines and
// hairlines are cut before they are stamped: the ends written out.
TEST(Render, ClipsSegmentsToThePictureAndItsMargin) {
    struct Case {
        const char *shows;
        Segment given;
        bool kept;
        Segment clipped;
    };
    // The picture is 10 by 8: the margin's box runs from (-4, -4) to (14, 12).
    const Case cases[] = {
        {"inside, unchanged", {1, 2, 5, 6}, true, {1, 2, 5, 6}},
        {"a single point inside", {3, 3, 3, 3}, true, {3, 3, 3, 3}},
        {"across the left edge", {-10, 2, 10, 2}, true, {-4, 2, 10, 2}},
        {"the same, drawn the other way", {10, 2, -10, 2}, true, {10, 2, -4, 2}},
        {"across both sides", {-20, 0, 20, 0}, true, {-4, 0, 14, 0}},
        {"down past the bottom", {3, 0, 3, 30}, true, {3, 0, 3, 12}},
        {"a diagonal through two edges", {-14, -14, 24, 24}, true, {-4, -4, 12, 12}},
        {"along the margin's edge", {-4, 0, -4, 5}, true, {-4, 0, -4, 5}},
        {"wholly above", {0, -10, 5, -5}, false, {}},
        {"beside it, parallel to the edge", {20, 0, 20, 5}, false, {}},
        {"a single point outside", {20, 20, 20, 20}, false, {}},
        {"past the corner, never crossing the box", {12, -10, 20, 5}, false, {}},
    };
    for (const Case &c : cases) {
        // A copy, because clipToPicture() moves the ends in place through the pointers it is
        // given.
        Segment s = c.given;
        EXPECT_EQ(clipToPicture(10, 8, &s.x0, &s.y0, &s.x1, &s.y1), c.kept) << c.shows;
        // For a dropped segment only the return value counts. What its ends hold afterwards is not
        // checked, and the table leaves them empty.
        if (!c.kept) continue;
        // Cut ends come from divisions and products, so they may differ from the written numbers
        // in their last bits. 1e-12 allows for that and for nothing that could be seen in a
        // picture.
        EXPECT_NEAR(s.x0, c.clipped.x0, 1e-12) << c.shows;
        EXPECT_NEAR(s.y0, c.clipped.y0, 1e-12) << c.shows;
        EXPECT_NEAR(s.x1, c.clipped.x1, 1e-12) << c.shows;
        EXPECT_NEAR(s.y1, c.clipped.y1, 1e-12) << c.shows;
    }
}

// A segment painted the plain way: clipped as the picture clips it (the case above), then a
// square of radius 0.5 stamped every half pixel, each stamp on its own. The picture's lines must
// give these pixels exactly, however they get there.
void referenceLine(Image *image, double x0, double y0, double x1, double y1,
                   const uint8_t paint[4]) {
    // Works on copies of the ends, which clipping moves. Clipping first also bounds the work:
    // whatever the segment's length, what remains spans at most the picture and 4 pixels on each
    // side.
    double ax = x0, ay = y0, bx = x1, by = y1;
    if (!clipToPicture(image->width, image->height, &ax, &ay, &bx, &by)) return;
    // The longer of the two extents, not the Euclidean length. Two steps for each pixel of it move
    // a stamp by at most half a pixel along either axis, so no gaps can open. From (0, 0) to (10,
    // 3) that makes 20 steps and 21 stamps.
    const double length = std::max(fabs(bx - ax), fabs(by - ay));
    const double stepsWanted = ceil(length * 2);
    // At least one step, so that a segment of no length is still stamped and the division by steps
    // below is never by zero. The clamp comes before the cast because converting a double that
    // does not fit an int is undefined.
    const int steps = std::max(1, static_cast<int>(std::clamp(stepsWanted, 0.0, 1e9)));
    const double radius = 0.5;
    // A cast truncates towards zero, which is the floor for positive values but one too high for
    // negative fractions: -0.5 becomes 0, is found to be greater than -0.5 and is lowered to -1.
    // The argument has to fit an int, which the clipped ends ensure.
    auto floorOf = [](double v) {
        const int truncated = static_cast<int>(v);
        return truncated > v ? truncated - 1 : truncated;
    };
    // Runs up to and including steps, so that both ends get a stamp.
    for (int s = 0; s <= steps; ++s) {
        const double t = double(s) / steps;
        const double x = ax + t * (bx - ax), y = ay + t * (by - ay);
        // Passes over stamps in the margin that do not touch the picture. A stamp that straddles
        // the edge goes on, and its outer pixels are dropped one by one below.
        if (!(x + radius >= 0 && y + radius >= 0 && x - radius < image->width &&
              y - radius < image->height))
            continue;
        // The stamp covers the pixels from the floor of x - 0.5 to the floor of x + 0.5, which are
        // two in each direction. At x = 3.25 they are 2 and 3, and at x = 3.5 they become 3 and 4.
        // This jump at the half pixel is where a faster way of painting is most likely to
        // disagree.
        for (int py = floorOf(y - radius); py <= floorOf(y + radius); ++py)
            for (int px = floorOf(x - radius); px <= floorOf(x + radius); ++px)
                if (px >= 0 && py >= 0 && px < image->width && py < image->height)
                    memcpy(&image->rgba[(size_t(py) * image->width + px) * 4], paint, 4);
    }
}

// Segments of every kind: random ones of lengths from a thousandth of a pixel to thousands of
// pixels at any slope, on and off the picture, some on a quarter-pixel grid (where the squares'
// floors change), near horizontal and near vertical; and ends at or beyond an int's range.
std::vector<Segment> segmentTable(int width, int height) {
    std::vector<Segment> table;
    // A fixed seed gives the same segments on each run, so a reported failure can be repeated. The
    // generator's output is set by the C++ standard but the distribution's is not, so another
    // standard library may draw other segments.
    std::mt19937 random(20261218);
    auto uniform = [&](double lo, double hi) {
        return std::uniform_real_distribution<double>(lo, hi)(random);
    };
    for (int i = 0; i < 6000; ++i) {
        const double cx = uniform(-20, width + 20), cy = uniform(-20, height + 20);
        // The exponent is drawn evenly rather than the length, from 10^-3 to 10^4. Lengths below a
        // pixel thus come up about as often as those of hundreds of pixels, which an even draw of
        // lengths would almost never give.
        const double length = pow(10, uniform(-3, 4)), angle = uniform(0, 2 * std::numbers::pi);
        double dx = length * cos(angle), dy = length * sin(angle);
        // Half of the segments keep their random slope. The others are bent to nearly flat, nearly
        // upright or nearly diagonal, the last being where the longer axis, and with it the number
        // of steps, changes from x to y.
        switch (i % 6) {
        case 1: dy = uniform(-1e-9, 1e-9); break;        // near horizontal
        case 2: dx = uniform(-1e-9, 1e-9); break;        // near vertical
        case 3: dy = dx * uniform(0.999, 1.001); break;  // near diagonal
        default: break;
        }
        Segment s{cx - dx / 2, cy - dy / 2, cx + dx / 2, cy + dy / 2};
        // Moves every fifth segment onto quarter pixels: 3.3 becomes 13.2, then 13, then 3.25. As
        // 5 and 6 have no common factor, the rounding reaches each of the six slope cases equally
        // often, 200 times each.
        if (i % 5 == 0) {
            for (double *v : {&s.x0, &s.y0, &s.x1, &s.y1}) *v = round(*v * 4) / 4;
        }
        table.push_back(s);
    }
    // Unlike the list in TakesAnyCoordinate, this one also has an infinity and a NaN, for which
    // the test below expects an untouched picture.
    const double far[] = {2147483647.5, 2147483648.0, -2147483649.0, 1e300,
                          -1e300,       4.5e15,       INFINITY,      NAN};
    for (double f : far) {
        table.push_back({f, 10, 20, 10});
        table.push_back({10, -f, 10, f});
        table.push_back({-f, -f, f, f});
        table.push_back({f, f, f, f});
        table.push_back({0.5, f, width - 0.5, 3.25});
    }
    // Segments tied to the picture's own size: corner to corner, the same moved by half a pixel so
    // that the stamps' edges fall on pixel borders, a single point, and one whose ends lie at 4.6
    // pixels outside, just past the margin of 4 where clipping cuts.
    table.push_back({0, 0, double(width), double(height)});
    table.push_back({-0.5, -0.5, width - 0.5, height - 0.5});
    table.push_back({3.5, 3.5, 3.5, 3.5});
    table.push_back({-4.6, 2, width + 4.6, 2});
    return table;
}

// Paints each segment three ways: by render() from recorded calls, through the draw functions a
// module is handed, and by referenceLine(). The pictures must be equal in every byte, so a change
// to how lines are painted cannot shift a pixel unnoticed in either path.
TEST(Render, LinesPaintTheSamePixelsAsStampingEachSquare) {
    // The small views matter as much as the large one. At 7 by 5 and 1 by 1, most segments are cut
    // by the edges, and the margin is as large as the picture or larger.
    const standin::Viewport views[] = {{64, 48, standin::Camera::front(30, 10)},
                                       {7, 5, standin::Camera::front(30, 10)},
                                       {1, 1, standin::Camera::front(30, 10)}};
    // The components are exactly 0 or 1, so they turn into the bytes 0 and 255 with no question of
    // rounding between the picture's conversion and the one made for the reference.
    const std::array<float, 4> colours[] = {{1, 0, 0, 1}, {0, 1, 1, 1}};
    for (const standin::Viewport &view : views) {
        int differing = 0, i = 0;
        for (const Segment &s : segmentTable(view.width, view.height)) {
            const std::array<float, 4> &colour = colours[i++ % 2];
            auto setColour = call(standin::DrawCall::Op::setColor);
            setColour.rgba = colour;
            auto line = call(standin::DrawCall::Op::line);
            line.p = {{{s.x0, s.y0, 0.5}, {s.x1, s.y1, 0.5}}};
            line.system = lw::kSystemWindow;
            const Image plain = render({setColour, line}, view);
            // The same line through the draw slot's fast path.
            PictureReader reader(0, view);
            const lw::DrawAccess *access = reader.access();
            // The colour goes through the same interface before the line, as the recorded
            // setColour call does before its line in render().
            access->setColor(access->context, colour.data());
            access->line(access->context, line.p[0].data(), line.p[1].data(), line.system);
            const Image &fast = reader.picture();

            // The reference is painted over a picture of no calls, which already has the
            // background and the grid, so the whole pictures can be compared and not just the
            // line's pixels.
            Image expected = render({}, view);
            const uint8_t paint[4] = {uint8_t(colour[0] * 255), uint8_t(colour[1] * 255),
                                      uint8_t(colour[2] * 255), 255};
            // The picture passes only finite ends on.
            if (isfinite(s.x0) && isfinite(s.y0) && isfinite(s.x1) && isfinite(s.y1))
                referenceLine(&expected, s.x0, s.y0, s.x1, s.y1, paint);
            // The count goes up for each picture that differs, but only the first five in a view
            // are described. A broken painter would otherwise print thousands of lines, and the
            // total is still checked after the loop.
            for (const Image *image : {&plain, &fast})
                if (image->rgba != expected.rgba && ++differing <= 5)
                    ADD_FAILURE() << (image == &plain ? "render(), " : "the fast path, ")
                                  << view.width << " by " << view.height << ": (" << s.x0 << ", "
                                  << s.y0 << ") to (" << s.x1 << ", " << s.y1 << ")";
        }
        EXPECT_EQ(differing, 0) << view.width << " by " << view.height;
    }
}

TEST(OutputFolder, HoldsNothingUntilEverythingIsWritten) {
    namespace fs = std::filesystem;
    // The seed is the same throughout a run and may be the same in the next, so the name is not
    // unique. That is why the folder is removed before use: one left by a run that broke off would
    // upset the checks.
    const fs::path folder =
        fs::temp_directory_path() /
        ("host-tool-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    fs::remove_all(folder);
    // Lists the names a user would notice, without those that begin with a dot, such as the
    // .dravel-host list a run keeps of its files. Iterating throws if the folder does not exist,
    // so the first use below also needs the folder to be there once files are staged.
    auto visible = [&] {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(folder))
            if (entry.path().filename().string()[0] != '.')
                names.push_back(entry.path().filename().string());
        return names;
    };
    {
        // This object goes out of scope without commit(), as it does when a run fails half way.
        // Its destructor has to clear up the staged files and also the folder, which did not exist
        // before.
        OutputFolder out(folder.string());
        out.stage("a.png", "1");
        out.stage("scene.obj", "2");
        EXPECT_TRUE(visible().empty());
    }
    EXPECT_FALSE(fs::exists(folder))
        << "an abandoned run leaves its staged files, or the folder it made, behind";
    {
        OutputFolder out(folder.string());
        out.stage("scene.obj", "2");
        out.commit();
    }
    // The staged file has taken its final name. The list of written files is there too by now, but
    // its leading dot keeps it out of this view.
    EXPECT_EQ(visible(), std::vector<std::string>{"scene.obj"});
    EXPECT_EQ(readFile((folder / "scene.obj").string()), "2");

    // The folder used again: what the earlier run wrote and this one does not goes; a file
    // dravel-host did not write stays.
    writeFile((folder / "mine.txt").string(), "keep");
    {
        // The second run learns from the list left by the first that scene.obj is its to remove.
        // It was never told of mine.txt, so that file stays.
        OutputFolder out(folder.string());
        out.stage("b.png", "3");
        out.commit();
    }
    std::vector<std::string> names = visible();
    // A directory is iterated in no particular order, so the names are sorted before they are
    // compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"b.png", "mine.txt"}));
    fs::remove_all(folder);
}

// A manifest that names files outside its folder (by a path, a parent or a drive) removes none
// of them: a later run removes only what the earlier one wrote in the folder.
TEST(OutputFolder, RemovesNothingOutsideItself) {
    namespace fs = std::filesystem;
    const fs::path base =
        fs::temp_directory_path() /
        ("host-tool-outside-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    fs::remove_all(base);
    // The output folder is one level below the base, which gives the test a place outside it, but
    // still its own, for the file that must survive.
    const fs::path folder = base / "out";
    fs::create_directories(folder);
    writeFile((base / "victim.txt").string(), "keep");
    writeFile((folder / "old.png").string(), "earlier");
    const std::string absolute = fs::absolute(base / "victim.txt").string();
    // The list as an earlier run would leave it, with one rightful name and four that lead to
    // victim.txt: through the parent with either kind of slash, by absolute path, and with a drive
    // letter before it. A backslash separates folders on Windows and is an ordinary character of a
    // name elsewhere, so that entry tests something different on each.
    writeFile((folder / ".dravel-host").string(),
              "# the files dravel-host run last wrote here\nold.png\n../victim.txt\n"
              "..\\victim.txt\n" +
                  absolute + "\nZ:" + absolute + "\n");
    {
        OutputFolder out(folder.string());
        out.stage("scene.obj", "new");
        out.commit();
    }
    // This shows that the list was read and acted on. Without it, the survival of victim.txt could
    // just mean that the list had been ignored.
    EXPECT_FALSE(fs::exists(folder / "old.png")) << "what the run before wrote here goes";
    EXPECT_TRUE(fs::exists(base / "victim.txt")) << "a file outside the folder was removed";
    fs::remove_all(base);
}

// An edited or planted list removes only what a run writes, and only plain files: anything else
// it names stays, with a note.
TEST(OutputFolder, RemovesOnlyWhatARunWrites) {
    namespace fs = std::filesystem;
    const fs::path folder =
        fs::temp_directory_path() /
        ("host-tool-planted-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    fs::remove_all(folder);
    // A folder with the name of a picture: the name alone would pass for something a run writes,
    // so only a look at what it is can spare it.
    fs::create_directories(folder / "folder.png");
    for (const char *name : {"README", "notes.txt", ".bashrc", "old.png", "scene.obj"})
        writeFile((folder / name).string(), "keep");
    // Seven entries with three outcomes. README, notes.txt and .bashrc are not names a run writes,
    // and folder.png is not a plain file, so these four stay and earn a note. old.png and
    // scene.obj are removed without one. missing.png is not there, which is no reason for a note
    // either.
    writeFile((folder / ".dravel-host").string(),
              "# the files dravel-host run last wrote here\nREADME\nnotes.txt\n.bashrc\n"
              "old.png\nscene.obj\nfolder.png\nmissing.png\n");
    std::vector<std::string> notes;
    {
        OutputFolder out(folder.string());
        out.stage("new.png", "new");
        // The notes come back from commit() rather than being printed, so the caller decides where
        // they are shown.
        notes = out.commit();
    }
    std::vector<std::string> names;
    // Unlike the listing in the first OutputFolder test, this one keeps the names with a leading
    // dot, because .bashrc must be seen to survive.
    for (const auto &entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".bashrc", ".dravel-host", "README", "folder.png",
                                               "new.png", "notes.txt"}));
    // The folder's own spelling of its paths: the folder as given, then "/NAME".
    const std::string list = folder.string() + "/.dravel-host";
    // The notes follow the order of the list and are compared whole, so an extra note, such as one
    // for missing.png, would fail here as well.
    EXPECT_EQ(notes, (std::vector<std::string>{
                         list + " lists README, which no run writes; it was left alone",
                         list + " lists notes.txt, which no run writes; it was left alone",
                         list + " lists .bashrc, which no run writes; it was left alone",
                         folder.string() + "/folder.png is not a plain file; it was left alone"}));
    fs::remove_all(folder);
}

// The file is replaced whole, never written in place: a reader of the old file (here a second
// name of it) still sees all of the old bytes, as a journal would after a kill or a full disk.
TEST(WriteFileAtomically, ReplacesTheFileRatherThanWritingIntoIt) {
    namespace fs = std::filesystem;
    const fs::path base =
        fs::temp_directory_path() /
        ("host-tool-atomic-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    fs::remove_all(base);
    fs::create_directories(base);
    const std::string path = (base / "session.json").string();
    writeFile(path, "the old bytes");
    std::error_code linked;
    // Two names for one file. Writing into the file would change what both show, while a rename
    // over session.json moves only that name to a new file and leaves old-name with the old bytes.
    fs::create_hard_link(base / "session.json", base / "old-name", linked);
    if (linked) GTEST_SKIP() << "no hard links here: " << linked.message();
    // The content is given in pieces, which are written one after the other with nothing between
    // them.
    writeFileAtomically(path, {std::string_view("the new "), std::string_view("bytes")});
    EXPECT_EQ(readFile(path), "the new bytes");
    EXPECT_EQ(readFile((base / "old-name").string()), "the old bytes");
    // The new bytes are first collected under a neighbouring name. After success that file must be
    // gone, as it has become session.json.
    EXPECT_FALSE(fs::exists(path + ".tmp"));
    fs::remove_all(base);
}

// An output that is not a plain file. A report written through a symbolic link lands in its
// target and keeps the link; one named for a device is written to it, never renamed over it; a
// folder is refused; and a file that a run renames into place must be a plain file or nothing.
TEST(Outputs, GoThroughLinksAndNeverReplaceAnythingButAPlainFile) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(DRAVEL_SCRATCH) / "outputs";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string target = (folder / "target.json").string();
    const std::string link = (folder / "link.json").string();
    writeFile(target, "old");
    // The counterpart of errorOf() for file checks: runs what it is given and returns the
    // refusal's text, or "(accepted)". Inside it, call is the parameter and hides the helper of
    // that name that makes draw calls.
    auto refusal = [](auto call) -> std::string {
        try {
            call();
        } catch (const InputError &e) {
            return e.what();
        }
        return "(accepted)";
    };
    std::error_code linkError;
    // The link's target is given without a folder and so is resolved from where the link lies, not
    // from the working directory. If links cannot be made, only the checks about them are passed
    // over.
    fs::create_symlink("target.json", link, linkError);  // Windows may not allow links
    if (!linkError) {
        writeFileAtomically(link, "new");
        // A rename straight over the link would have replaced it with a plain file and left
        // target.json with the old bytes. This check and the next one together rule that out.
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(readFile(target), "new");
        // Two different names for one file count as the same output, so a caller can notice that
        // two outputs would overwrite each other.
        EXPECT_TRUE(sameOutput(link, target));
        // The two rules differ on purpose: writeFileAtomically() follows a link, while an output
        // that a run renames into place would replace it, so checkPlainOutput() refuses. Its
        // second argument is the option as the user typed it, which opens the message.
        EXPECT_NE(refusal([&] {
                      checkPlainOutput(link, "--out D");
                  }).find("--out D would replace the symbolic link " + link),
                  std::string::npos);
    }
    // Under Wine too: a rename over the device fails there, where writing to it works.
    EXPECT_EQ(refusal([] { checkWritable("/dev/null"); }), "(accepted)");
    EXPECT_EQ(refusal([] { writeFileAtomically("/dev/null", "bytes"); }), "(accepted)");
#ifndef _WIN32
    // Looks at the device itself afterwards, since an accepted write does not prove that it is
    // still a device: run with enough rights, a rename could have put a plain file there. Windows
    // has no such path to look at.
    EXPECT_TRUE(fs::is_character_file("/dev/null")) << "the device was replaced";
#endif
    EXPECT_NE(refusal([] {
                  checkPlainOutput("/dev/null", "--out /dev");
              }).find("which is not a plain file (a device, a pipe or a socket)"),
              std::string::npos);
    EXPECT_EQ(refusal([&] { writeFileAtomically(folder.string(), "x"); }),
              "cannot write " + folder.string() + ": it is a folder");
    EXPECT_NE(refusal([&] { checkPlainOutput(folder.string(), "--out D"); }).find("(a folder)"),
              std::string::npos);
    // Both a plain file that exists and a name that does not exist yet are fit to be renamed over.
    EXPECT_EQ(refusal([&] { checkPlainOutput(target, "--out D"); }), "(accepted)");
    EXPECT_EQ(refusal([&] { checkPlainOutput((folder / "new.png").string(), "--out D"); }),
              "(accepted)");
    // The paths are compared by the file they lead to, not by their spelling, so the extra "."
    // makes no difference. The other name in the next check does not exist, which must give false
    // and not an error.
    EXPECT_TRUE(sameOutput(target, (folder / "." / "target.json").string()));
    EXPECT_FALSE(sameOutput(target, (folder / "other.json").string()));
    fs::remove_all(folder);
}

// What the module drops is counted under the reason its rules give.
TEST(Replay, CountsWhatTheModuleDroppedAndWhy) {
    // The session is built in memory because it needs over a thousand strokes. An empty text
    // supplies the standard viewports.
    SessionFile session = parseSession(R"({"steps": []})", "s.json");
    // Labels the step with the index it will have once it is pushed, in the form the parser uses,
    // so it has to be pushed before the next one is made.
    auto step = [&](Step::Kind kind) {
        Step s{};
        s.kind = kind;
        s.where = "steps[" + std::to_string(session.steps.size()) + "]";
        return s;
    };
    auto stroke = [&](std::vector<standin::WindowPoint> points) {
        Step s = step(Step::Kind::stroke);
        s.points = std::move(points);
        session.steps.push_back(s);
    };
    Step paint = step(Step::Kind::paint);
    paint.on = true;
    session.steps.push_back(paint);
    // One point too close to the one before, one beyond any 32-bit pixel.
    stroke({{100, 100}, {105, 105}, {130, 130}, {3e9, 3e9}, {150, 150}});
    // The press decides for the whole stroke. 3e9 is beyond 2147483647, so no stroke begins, and
    // the fair point after it is lost too: one refused stroke with two points. In the stroke
    // before, the same point came in the middle and cost only itself.
    stroke({{3e9, 3e9}, {140, 140}});  // a press beyond any 32-bit pixel starts no stroke
    std::vector<standin::WindowPoint> diagonal;
    // Neighbouring points are 11 pixels apart on each axis, more than the spacing of 10, so none
    // is dropped for lying too close. Of the 1005 points, the 999 a stroke can hold are kept and 6
    // are left over.
    for (int i = 0; i < 1005; ++i) diagonal.push_back({11.0 * i, 11.0 * i});
    stroke(diagonal);                                    // 6 points after the 999th
    for (int i = 0; i < 999; ++i) stroke({{200, 200}});  // the last one past 1,000 strokes
    session.steps.push_back(step(Step::Kind::saveLoad));
    stroke({{300, 300}, {320, 320}});  // painting is off in the loaded canvas
    // The step was copied into the list when it was pushed, so changing the variable and pushing
    // it again does not touch the earlier one.
    paint.on = false;
    session.steps.push_back(paint);
    stroke({{300, 300}});
    // A drag that a reset cuts short: kept as far as it went; the moves after it draw nothing.
    paint.on = true;
    session.steps.push_back(paint);
    stroke({{10, 10}});
    // Leaves the button down, so that the reset arrives in the middle of the drag. What was drawn
    // up to then still counts as kept.
    session.steps.back().up = false;
    session.steps.push_back(step(Step::Kind::reset));
    Step move = step(Step::Kind::pointer);
    move.action = Step::Pointer::move;
    // A single move with no press of its own. It is not among the points counted as given, whose
    // last term below is the one point of the drag.
    move.points = {{60, 60}};
    session.steps.push_back(move);

    const Kept k = replay(session, DRAVEL_MODULE).kept;
    // Seven groups of strokes: 1 + 1 + 1 + 999 + 1 + 1 + 1 = 1005. Each must turn up again under
    // one outcome: 1001 kept, 1 past the table, 2 with painting off and 1 refused.
    EXPECT_EQ(k.strokesGiven, 1005);
    EXPECT_EQ(k.pointsGiven, 5 + 2 + 1005 + 999 + 2 + 1 + 1);
    EXPECT_EQ(k.strokesKept, 1001);
    // The points balance as well. 2015 were given and 2001 kept, and the 14 others are 1 too
    // close, 1 outside, 6 past the end of a stroke, 1 past the table, 3 with painting off and 2
    // refused. A point counted under two reasons, or under none, would break this sum.
    EXPECT_EQ(k.pointsKept, 3 + 999 + 998 + 1);
    EXPECT_EQ(k.pointsWithinSpacing, 1);
    EXPECT_EQ(k.pointsOutside, 1);
    EXPECT_EQ(k.pointsBeyondStroke, 6);
    EXPECT_EQ(k.strokesBeyondTable, 1);
    EXPECT_EQ(k.pointsBeyondTable, 1);
    EXPECT_EQ(k.strokesPaintOff, 2);
    EXPECT_EQ(k.pointsPaintOff, 3);
    // A part of the two strokes counted just above, not a further one: the stroke right after the
    // save-load, before painting was switched off by a step.
    EXPECT_EQ(k.strokesPaintOffAfterLoad, 1);
    EXPECT_EQ(k.strokesRefused, 1);
    EXPECT_EQ(k.pointsRefused, 2);
    // One note a reason, each naming its figure.
    const std::vector<std::string> notes = keptNotes(k);
    // An ASSERT, since the checks below read notes[0] to notes[5]. The notes have a fixed order of
    // their own, which is not the order in which the drops took place.
    ASSERT_EQ(notes.size(), 6u);
    EXPECT_EQ(notes[0],
              "1 stroke (1 point) came after the 1,000 strokes a canvas holds: the module dropped "
              "it (a reset starts the table again)");
    EXPECT_EQ(notes[1],
              "6 points came after a stroke's 999th point: the module keeps 999 a stroke");
    EXPECT_EQ(notes[2],
              "1 point lay within the module's spacing (10 pixels) of the point kept before it: "
              "it dropped it");
    EXPECT_EQ(notes[3],
              "1 point lay outside the window range a stroke holds (32-bit pixels): the module "
              "dropped it");
    EXPECT_NE(notes[4].find("1 of them after a save-load"), std::string::npos) << notes[4];
    EXPECT_EQ(notes[5],
              "1 stroke (2 points) began outside the window range a stroke holds (32-bit pixels): "
              "the module recorded nothing of it");
    // Sentences agree in number with their counts.
    Kept one;
    // With the other counts at zero, a single note must come out, so a reason that did not occur
    // is not mentioned. The verb follows the strokes and not the points: one stroke "was drawn"
    // although it had 20 points.
    one.strokesPaintOff = 1;
    one.pointsPaintOff = 20;
    EXPECT_EQ(keptNotes(one), std::vector<std::string>{"1 stroke (20 points) was drawn while "
                                                       "painting was off and records nothing"});
}

}  // namespace
}  // namespace host_tool
