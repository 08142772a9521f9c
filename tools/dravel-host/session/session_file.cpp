/*
 * Turns the text of a session into a SessionFile, throwing an InputError that names the file and
 * the place when something is wrong. parseSession hands a journal to parseJournal and parses other
 * text with a callback from streamer, which lifts viewports and steps out during the parse;
 * readDocument then reads what stayed in the document. Both ways, like the journal's records, go
 * through StepReader, which picks a row of kStepKinds by the "do" word and lets that row's reader
 * take the keys. One Tally counts over both ways, and picture names are compared last, once the
 * steps are complete.
 */
#include "tools/dravel-host/session/session_file.h"

#include <math.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <set>
#include <sstream>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

#include "tools/dravel-host/files/files.h"
#include "tools/dravel-host/session/journal.h"
#include "tools/dravel-host/session/session_read.h"
#include "tools/json/camera_words.h"

namespace host_tool {
namespace {

using session_read::checkPictureNames;
using session_read::Fields;
using session_read::json;
using session_read::readViewports;
using session_read::StepReader;
using session_read::Tally;
using Zero = session_read::Fields::Zero;
using Empty = session_read::StepReader::Empty;

constexpr int kMaxControlIndex = 1 << 20;
// Bounds that keep the host's camera math finite (see cameraOf).
constexpr double kMaxWorld = 1e6;
constexpr double kMinHeight = 1e-6;
// Vectors shorter than this, or an up vector within this sine of the view, make no camera.
constexpr double kDegenerate = 1e-9;
// Names the Windows file system keeps for devices, whatever the extension.
inline constexpr const char *kDeviceNames[] = {
    "con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4", "com5", "com6", "com7",
    "com8", "com9", "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9"};
// How many viewport names the error for an unknown name spells out; with 12 viewports it lists 10
// and ends in "and 2 more".
constexpr size_t kNamesListed = 10;
// A picture's file is NAME.png, staged as .NAME.png.tmp: the name leaves room for both within
// the 255 bytes a file name may have.
constexpr size_t kLongestName = 200;

// A stream's default format keeps six significant digits and drops trailing zeros, so the bounds
// read as 1e+06 and 1e-06 in messages, where std::to_string would give 1000000.000000.
std::string number(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

// Both ends are allowed. A NaN compares false and is refused.
bool windowPixel(double v) { return fabs(v) <= kMaxWindowPixel; }

// The line (counted from firstLine) and the 1-based column of a byte offset.
std::string lineAndColumn(std::string_view text, size_t offset, size_t firstLine) {
    // The offset may lie past the end, as when the text stops too early; it is held to the end so
    // that the count below stays inside the text.
    offset = std::min(offset, text.size());
    size_t line = firstLine + std::count(text.begin(), text.begin() + offset, '\n');
    // The search starts one byte before the offset, so a newline at the offset itself still
    // belongs to the line it ends. In "ab\ncd" with firstLine 1, offset 4 (the d) finds the
    // newline at 2 and gives 2:2.
    size_t lineStart = text.rfind('\n', offset == 0 ? 0 : offset - 1);
    size_t column =
        offset == 0 ? 1 : (lineStart == std::string::npos ? offset : offset - lineStart - 1) + 1;
    if (offset > 0 && text[offset - 1] == '\n') column = 1;
    return std::to_string(line) + ":" + std::to_string(column);
}

// nlohmann's text after its own "parse error at line L, column C: " prefix.
std::string reasonOf(const json::parse_error &e) {
    std::string what = e.what();
    // The prefix is found by its "column " and the next ": "; a message without them is kept whole
    // rather than cut at a wrong place.
    size_t column = what.find("column ");
    size_t colon = column == std::string::npos ? std::string::npos : what.find(": ", column);
    return colon == std::string::npos ? what : what.substr(colon + 2);
}

// The ranges are spelled out rather than asked of isalnum, so the locale has no say. With no dot,
// slash or space allowed, a name can neither carry an extension nor lead into another directory.
bool plainName(const std::string &name) {
    return !name.empty() && name.size() <= kLongestName &&
           std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
           });
}

std::string lowerCase(std::string text) {
    // The cast to unsigned char is needed: std::tolower on a negative char, as a byte of UTF-8 may
    // be, is undefined behaviour.
    for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Compares the whole name, so "COM1" is a device and "com10" is not. An extension need not be
// stripped, since the callers have already put the name through plainName, which allows no dot.
bool deviceName(const std::string &name) {
    const std::string lower = lowerCase(name);
    return std::any_of(std::begin(kDeviceNames), std::end(kDeviceNames),
                       [&](const char *device) { return lower == device; });
}

double length(const standin::Vec3 &v) { return sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

standin::Vec3 cross(const standin::Vec3 &a, const standin::Vec3 &b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Where in the text a number that nlohmann could not hold stands ("number overflow parsing
// '1e400'"), to say its line and column; npos when the message names none.
size_t offsetOfToken(std::string_view text, const std::string &message) {
    // A missing first quote leaves close at npos too. Empty quotes count as no token, because
    // searching for an empty string would always match at offset 0 and point at the wrong place.
    size_t open = message.find('\'');
    size_t close = open == std::string::npos ? open : message.find('\'', open + 1);
    if (close == std::string::npos || close == open + 1) return std::string::npos;
    return text.find(message.substr(open + 1, close - open - 1));
}

// nlohmann's message without its "[json.exception.out_of_range.406] " tag.
std::string untagged(const std::string &what) {
    // Looking backwards from the first space finds the "] " that closes the tag, and no bracket
    // later in the message can be taken for it. Text that does not begin with the tag comes back
    // unchanged.
    size_t tag = what.rfind("] ", what.find(' ') == std::string::npos ? 0 : what.find(' '));
    return what.rfind("[json.exception.", 0) == 0 && tag != std::string::npos ? what.substr(tag + 2)
                                                                              : what;
}

// Reads and checks one camera, for a viewport, a camera step and readCamera alike, so all three
// accept the same ones. "up" may be left out and is then [0, 1, 0]; the same checks apply to that
// default, so a view straight down has to give its own.
standin::Camera cameraOf(Fields &&f) {
    const std::string kind = f.string("kind");
    standin::Vec3 eye = f.vec3("eye", Zero::allowed), target = f.vec3("target", Zero::allowed);
    standin::Vec3 up = f.has("up") ? f.vec3("up", Zero::refused) : standin::Vec3{0, 1, 0};
    double nearPlane = f.number("near"), farPlane = f.number("far");
    // Written as a negated comparison so that a NaN fails as well. The difference is checked too:
    // 1e308 and -1e308 are both finite, but the distance between them is not.
    if (!(farPlane > nearPlane) || !isfinite(farPlane - nearPlane))
        f.fail("\"far\" must lie beyond \"near\"");
    // Within these the camera math stays finite, so every window point the host hands the
    // module is one a real viewport could give.
    for (const auto &[key, v] : {std::pair{"eye", eye}, {"target", target}, {"up", up}})
        if (!std::all_of(v.begin(), v.end(), [](double c) { return fabs(c) <= kMaxWorld; }))
            f.fail(std::string("\"") + key + "\" must lie within " + number(kMaxWorld) +
                   " of the origin on each axis");
    if (fabs(nearPlane) > kMaxWorld || fabs(farPlane) > kMaxWorld)
        f.fail("\"near\" and \"far\" must lie within " + number(kMaxWorld));
    // The cross product's length is |view| |up| sin(angle), so the test below is on the sine,
    // whatever the lengths. With eye [0, 5, 0] and target at the origin the view is [0, -5, 0]: up
    // [0, 1, 0] gives length 0 and is refused, up [0, 0, -1] gives 5 and passes.
    const standin::Vec3 view{target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]};
    if (!(length(view) > kDegenerate) || !isfinite(length(view)))
        f.fail("\"eye\" and \"target\" must differ");
    // An up along the view leaves the camera's sideways direction undefined: nothing would show.
    if (!(length(cross(view, up)) > kDegenerate * length(view) * length(up)))
        f.fail(
            "\"up\" must not point along the view from \"eye\" to \"target\" (give an up "
            "across it, e.g. [0, 0, -1] for a view from above)");
    standin::Camera camera{};
    const json_fields::CameraKindWord *named = json_fields::cameraKindOf(kind);
    if (!named) {
        f.fail("\"kind\" must be \"perspective\" or \"orthographic\", not \"" + kind + "\"");
    } else if (named->value == standin::Camera::Kind::perspective) {
        // "fov" is read for a perspective camera only and "height" for an orthographic one only.
        // Both ends are excluded here, while the height's bounds are included.
        double fov = f.number("fov");
        if (!(fov > 0 && fov < 180))
            f.fail("\"fov\" must be an angle in degrees between 0 and 180");
        camera = standin::Camera::perspective(eye, target, up, fov, nearPlane, farPlane);
    } else {
        double height = f.number("height");
        if (!(height >= kMinHeight && height <= kMaxWorld))
            f.fail("\"height\" (world units across the view) must be from " + number(kMinHeight) +
                   " to " + number(kMaxWorld));
        camera = {
            standin::Camera::Kind::orthographic, eye, target, up, height, 0.0, nearPlane, farPlane};
    }
    f.done();
    return camera;
}

// The size of a viewport, window pixels, as "viewports" and a resize give it.
void readSize(Fields &f, int32_t *width, int32_t *height) {
    *width = f.integer("width", 1, kMaxViewportSide);
    *height = f.integer("height", 1, kMaxViewportSide);
    // Widened before the multiplication, so that the product is not computed in 32 bits.
    if (static_cast<long long>(*width) * *height > kMaxViewportPixels)
        f.fail("a viewport of " + std::to_string(*width) + " x " + std::to_string(*height) +
               " pixels is larger than the " + std::to_string(kMaxViewportPixels) +
               " pixels (4096 x 4096) a picture may have");
}

// Each step kind's own keys, after "do"; a kind with none has no reader.
void readPaint(const StepReader &, Fields &f, Step &step) { step.on = f.boolean("on"); }

// A stroke needs at least one point, unlike a journal's "extend", whose list may be empty. In a
// journal, "up": false leaves the stroke open for the extend records that follow.
void readStroke(const StepReader &r, Fields &f, Step &step) {
    step.viewport = r.viewportOf(f);
    step.points = r.points(f, "points", Empty::refused);
    if (f.has("up")) step.up = f.boolean("up");
}

void readPointer(const StepReader &r, Fields &f, Step &step) {
    step.viewport = r.viewportOf(f);
    const std::string action = f.string("action");
    const PointerWord *word = json_fields::rowOf(kPointerWords, action);
    if (!word) f.fail("\"action\" must be \"down\", \"move\" or \"up\", not \"" + action + "\"");
    step.action = word->value;
    for (const char *axis : {"x", "y"})
        if (!windowPixel(f.number(axis)))
            f.fail(std::string("\"") + axis + "\" must be a window pixel within " +
                   number(kMaxWindowPixel));
    // A pointer step holds exactly one point. The loop above only checks the two numbers, so they
    // are read again here to be kept.
    step.points.push_back({f.number("x"), f.number("y")});
}

void readCameraStep(const StepReader &r, Fields &f, Step &step) {
    step.viewport = r.viewportOf(f);
    // The nested object gets its own place in messages, such as steps[3].camera, so an error
    // points at the camera and not just at the step.
    step.camera = cameraOf(Fields(f.take("camera"), f.where() + ".camera", f.file()));
}

void readResize(const StepReader &r, Fields &f, Step &step) {
    step.viewport = r.viewportOf(f);
    readSize(f, &step.width, &step.height);
}

void readControl(const StepReader &, Fields &f, Step &step) {
    step.label = f.string("label");
    if (f.has("index")) step.index = f.integer("index", 0, kMaxControlIndex);
    // Whether a value was given is kept apart from the value, because 0 is a valid value and could
    // not stand for "none".
    step.hasValue = f.has("value");
    if (step.hasValue) step.value = f.integer("value", 0, 1);
}

void readRedraw(const StepReader &r, Fields &f, Step &step) {
    step.viewport = r.viewportOf(f);
    // The viewport must be read before this line: its index finds the name that a redraw without
    // "picture" uses. The checks below run on that default as well.
    step.picture = f.has("picture") ? f.string("picture") : r.viewports()[step.viewport].name;
    if (!plainName(step.picture))
        f.fail("\"picture\" must be letters, digits, '-' or '_', at most " +
               std::to_string(kLongestName) + " of them");
    if (deviceName(step.picture))
        f.fail("\"picture\" \"" + step.picture + "\" is a device name on Windows; choose another");
}

void readTime(const StepReader &, Fields &f, Step &step) { step.seconds = f.number("seconds"); }

// The step kinds: the word a file's "do" spells, and the reader of the rest. In the order the
// enum lists them, which the error for an unknown step names them in.
struct StepKind {
    Step::Kind kind;
    const char *word;
    // Null for a kind that has no keys besides "do"; StepReader::step tests for it before the
    // call.
    void (*read)(const StepReader &, Fields &, Step &);
};
// Read in both directions: StepReader::step looks a row up by its word, kindName by its kind. A
// new kind needs a row here, or its word is refused as unknown and its name comes out as "?".
constexpr StepKind kStepKinds[] = {
    {Step::Kind::paint, "paint", readPaint},
    {Step::Kind::stroke, "stroke", readStroke},
    {Step::Kind::reset, "reset", nullptr},
    {Step::Kind::redraw, "redraw", readRedraw},
    {Step::Kind::freeze, "freeze", nullptr},
    {Step::Kind::time, "time", readTime},
    {Step::Kind::copy, "copy", nullptr},
    {Step::Kind::saveLoad, "save-load", nullptr},
    {Step::Kind::camera, "camera", readCameraStep},
    {Step::Kind::resize, "resize", readResize},
    {Step::Kind::control, "control", readControl},
    {Step::Kind::pointer, "pointer", readPointer},
};

// "paint, stroke, ...", for the error of an unknown step.
std::string stepWords() {
    std::string words;
    for (const StepKind &k : kStepKinds) words += (words.empty() ? "" : ", ") + std::string(k.word);
    return words;
}

// What the parse of a session file's text takes out as it goes: the viewports and then each step,
// when the viewports come first (as writeSession writes them), so that a step's JSON is gone once
// it is read. A file in another order is read from its whole document.
struct Streamed {
    // Set when the key is met, before its value is parsed. This is how a repeated key is noticed,
    // and how the viewports know whether the steps came before them.
    bool viewportsSeen = false, stepsSeen = false;
    bool viewportsTaken = false;  // from the parse, before the steps
    bool stepsTaken = false;
    std::vector<NamedViewport> viewports;
    // Null until the viewports are taken. Steps are lifted out only after that, so the callback
    // never uses it while it is null.
    std::unique_ptr<StepReader> reader;
    std::vector<Step> steps;
};

// The callback keeps references to out, name and tally, which must therefore live until the parse
// ends. Its own state, the current top-level key and whether the parse is inside a steps list
// being taken, lives in the lambda, which is why it is mutable.
json::parser_callback_t streamer(Streamed &out, const std::string &name, Tally &tally) {
    using Event = json::parse_event_t;
    return [&out, &name, &tally, key = std::string(), inSteps = false](
               int depth, Event event, json &parsed) mutable -> bool {
        // Depth 1 is the level of the session's own keys; a key inside a step comes deeper and is
        // not mistaken for one of them.
        if (depth == 1 && event == Event::key) {
            key = parsed.get<std::string>();
            if (key == "viewports" || key == "steps") {
                bool &seen = key == "viewports" ? out.viewportsSeen : out.stepsSeen;
                // The parser by itself would let a later value silently replace an earlier one
                // under the same key, so a second list is refused here, while both can still be
                // seen.
                if (seen) throw InputError(name + ": the session: \"" + key + "\" is given twice");
                seen = true;
            }
            return true;
        }
        // Viewports that come after the steps stay in the document for readDocument, and so does a
        // value that is not a list, which is refused there.
        if (depth == 1 && key == "viewports" && event == Event::array_end && !out.stepsSeen) {
            // readViewports looks for the key in an object, so the bare list is wrapped in one. It
            // may be moved from, since returning false below makes the parser discard it.
            json holder = json::object();
            holder["viewports"] = std::move(parsed);
            Fields top(holder, "the session", name);
            out.viewports = readViewports(top);
            out.reader = std::make_unique<StepReader>(out.viewports);
            out.viewportsTaken = true;
            return false;
        }
        if (depth == 1 && key == "steps" && event == Event::array_start)
            inSteps = out.stepsTaken = out.viewportsTaken;
        if (depth == 1 && key == "steps" && event == Event::array_end) inSteps = false;
        // Depth 2 holds the elements of the list. Plain values and arrays are caught along with
        // objects, so a stray 5 among the steps reaches StepReader::step and is refused there with
        // its index.
        if (inSteps && depth == 2 &&
            (event == Event::object_end || event == Event::array_end || event == Event::value)) {
            const std::string where = "steps[" + std::to_string(out.steps.size()) + "]";
            out.steps.push_back(out.reader->step(parsed, where, name));
            // Counting right after each step stops a file with too many in the middle of the
            // parse, before the rest is built in memory.
            tally.add(1, static_cast<long long>(out.steps.back().points.size()), where);
            return false;
        }
        return true;
    };
}

SessionFile readDocument(const json &document, Streamed &&streamed, const std::string &name,
                         Tally &tally) {
    SessionFile session;
    Fields top(document, "the session", name);
    if (top.has("description")) session.description = top.string("description");
    // Taken from the parse, the list leaves its key behind.
    if (streamed.viewportsTaken && top.has("viewports")) top.take("viewports");
    // Without "viewports" in the file nothing was taken, and readViewports supplies the two
    // default ones.
    session.viewports =
        streamed.viewportsTaken ? std::move(streamed.viewports) : readViewports(top);
    const StepReader reader(session.viewports);
    const json &steps = top.take("steps");
    if (!steps.is_array()) top.fail("\"steps\" must be a list");
    // Either this list or the document's is empty. When the steps were taken during the parse,
    // their array is left without elements and the loop below does nothing; otherwise nothing was
    // taken and the loop reads them all, so i is the step's true index.
    session.steps = std::move(streamed.steps);
    for (size_t i = 0; i < steps.size(); ++i) {
        const std::string where = "steps[" + std::to_string(i) + "]";
        session.steps.push_back(reader.step(steps[i], where, name));
        tally.add(1, static_cast<long long>(session.steps.back().points.size()), where);
    }
    top.done();
    checkPictureNames(session.steps, name);
    return session;
}

}  // namespace

namespace session_read {

// Keeps running totals, and the amounts may be negative: in a journal, a new stroke of 1 point
// that makes the reader forget an undone stroke of 3 points adds 0 steps and -2 points. Reaching a
// bound exactly is allowed; one more throws.
void Tally::add(long long steps, long long points, const std::string &where) {
    steps_ += steps;
    points_ += points;
    auto past = [](long long count, size_t bound) {
        // The sign is tested before the cast, since a negative total turned unsigned would be huge
        // and seem to exceed any bound.
        return count > 0 && static_cast<unsigned long long>(count) > bound;
    };
    if (past(steps_, bounds_.steps))
        throw InputError(file_ + ": " + where + ": more than " + std::to_string(bounds_.steps) +
                         " steps, the most that is read");
    if (past(points_, bounds_.points))
        throw InputError(file_ + ": " + where + ": more than " + std::to_string(bounds_.points) +
                         " points in the steps, the most that is read");
}

// Turns the parser's exceptions into InputErrors with a line and column. firstLine is the number
// of the text's first line in its file, so a single record of a journal is reported at its real
// line.
json parseJson(std::string_view text, const std::string &name, size_t firstLine,
               const json::parser_callback_t &callback) {
    try {
        return json::parse(text, callback);
    } catch (const json::parse_error &e) {
        throw InputError(name + ":" + lineAndColumn(text, e.byte == 0 ? 0 : e.byte - 1, firstLine) +
                         ": " + reasonOf(e));
    } catch (const json::exception &e) {
        // A number beyond a double's range, and whatever else the parser refuses.
        const size_t at = offsetOfToken(text, e.what());
        throw InputError(name + ":" +
                         (at == std::string::npos ? "" : lineAndColumn(text, at, firstLine) + ":") +
                         " " + untagged(e.what()));
    }
}

Fields::Fields(const json &value, std::string where, const std::string &file)
    : json_fields::Fields(value, Spelling::quoted), where_(std::move(where)), file_(file) {
    if (!value.is_object()) fail("expected an object {...}");
}

void Fields::raise(const std::string &why) const {
    throw InputError(file_ + ": " + where_ + ": " + why);
}

int Fields::integer(const char *key, int lo, int hi) {
    const json &v = take(key);
    // Large unsigned numbers are compared first, because 18446744073709551615 read as a long long
    // would come out as -1. hi must not be negative, or its own cast would turn it into a huge
    // bound. A number written as 1.0 is not an integer to the parser and is refused.
    if (!v.is_number_integer() || (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(hi)) ||
        v.get<long long>() < lo || v.get<long long>() > hi)
        failKey(key,
                "must be a whole number from " + std::to_string(lo) + " to " + std::to_string(hi));
    return v.get<int>();
}

bool Fields::boolean(const char *key) {
    const json &v = take(key);
    if (!v.is_boolean()) failKey(key, "must be true or false");
    return v.get<bool>();
}

standin::Vec3 Fields::vec3(const char *key, Zero zero) {
    const json &v = take(key);
    if (!v.is_array() || v.size() != 3 ||
        !std::all_of(v.begin(), v.end(), [](const json &n) { return n.is_number(); }))
        failKey(key, "must be [x, y, z], three numbers");
    standin::Vec3 out{v[0].get<double>(), v[1].get<double>(), v[2].get<double>()};
    // Components that are finite can still overflow once squared: 1e200 gives an infinite length.
    if (!isfinite(length(out))) failKey(key, "is too large to compute with");
    // Refuses more than an exact zero: a vector no longer than kDegenerate has no usable direction
    // either.
    if (zero == Zero::refused && !(length(out) > kDegenerate))
        failKey(key, "must not be [0, 0, 0]");
    return out;
}

std::vector<NamedViewport> readViewports(Fields &top) {
    // Leaving the key out gives the default pair, but an empty list is an error, so a successful
    // return holds at least one viewport.
    if (!top.has("viewports"))
        return {{"front", standin::frontViewport()},
                {"perspective", standin::perspectiveViewport()}};
    std::vector<NamedViewport> viewports;
    std::set<std::string> names;
    const json &list = top.take("viewports");
    if (!list.is_array() || list.empty())
        top.fail("\"viewports\" must be a list of at least one viewport");
    for (size_t i = 0; i < list.size(); ++i) {
        Fields v(list[i], "viewports[" + std::to_string(i) + "]", top.file());
        NamedViewport named;
        named.name = v.has("name") ? v.string("name") : "viewport" + std::to_string(i);
        if (!plainName(named.name))
            v.fail("\"name\" must be letters, digits, '-' or '_', at most " +
                   std::to_string(kLongestName) + " of them");
        // A viewport's name is its pictures' name unless a redraw gives another: a name that
        // would not make a file on Windows is refused here, where a server reads it too.
        if (deviceName(named.name))
            v.fail("\"name\" \"" + named.name + "\" is a device name on Windows; choose another");
        // The name made up for an unnamed viewport takes part too: if the first is called
        // "viewport1" and the second has no name, the second becomes "viewport1" and is refused.
        if (!names.insert(lowerCase(named.name)).second)
            v.fail("a second viewport named \"" + named.name +
                   "\" (names that differ only in case are one file on Windows)");
        readSize(v, &named.viewport.width, &named.viewport.height);
        named.viewport.camera =
            cameraOf(Fields(v.take("camera"), v.where() + ".camera", top.file()));
        v.done();
        viewports.push_back(named);
    }
    return viewports;
}

StepReader::StepReader(const std::vector<NamedViewport> &viewports) : viewports_(viewports) {
    for (size_t i = 0; i < viewports_.size(); ++i)
        byName_.emplace(viewports_[i].name, static_cast<int>(i));
}

int StepReader::viewportOf(Fields &f) const {
    const json &v = f.take("viewport");
    if (v.is_string()) {
        // The lookup is exact in case: "Front" does not find "front", although two viewports may
        // not differ in case alone.
        auto found = byName_.find(v.get<std::string>());
        if (found != byName_.end()) return found->second;
        std::string list;
        for (size_t i = 0; i < viewports_.size() && i < kNamesListed; ++i)
            list += (list.empty() ? "" : ", ") + viewports_[i].name;
        if (viewports_.size() > kNamesListed)
            list += " and " + std::to_string(viewports_.size() - kNamesListed) + " more";
        f.fail("no viewport named \"" + v.get<std::string>() + "\"; the viewports are " + list);
    }
    // An unsigned number too large for a long long turns negative when read as one, and so fails
    // the first comparison.
    if (v.is_number_integer() && v.get<long long>() >= 0 &&
        v.get<long long>() < static_cast<long long>(viewports_.size()))
        return v.get<int>();
    f.fail("\"viewport\" must name a viewport or number one from 0 to " +
           std::to_string(viewports_.size() - 1));
}

std::vector<standin::WindowPoint> StepReader::points(Fields &f, const char *key,
                                                     Empty empty) const {
    const json &points = f.take(key);
    if (!points.is_array() || (points.empty() && empty == Empty::refused))
        f.failKey(key, std::string("must be a list of ") +
                           (empty == Empty::allowed ? "[x, y]" : "at least one [x, y]"));
    std::vector<standin::WindowPoint> out;
    out.reserve(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        const json &p = points[i];
        if (!p.is_array() || p.size() != 2 || !p[0].is_number() || !p[1].is_number() ||
            !windowPixel(p[0].get<double>()) || !windowPixel(p[1].get<double>()))
            f.fail(std::string(key) + "[" + std::to_string(i) +
                   "] must be [x, y], two numbers (window pixels, within " +
                   number(kMaxWindowPixel) + ")");
        out.push_back({p[0].get<double>(), p[1].get<double>()});
    }
    return out;
}

Step StepReader::step(const json &value, const std::string &where, const std::string &file) const {
    Fields f(value, where, file);
    Step step{};
    // Kept in the step because checkPictureNames runs after all steps are read and still has to
    // say where one stands.
    step.where = where;
    const std::string word = f.string("do");
    const StepKind *kind = std::find_if(std::begin(kStepKinds), std::end(kStepKinds),
                                        [&](const StepKind &k) { return word == k.word; });
    if (kind == std::end(kStepKinds))
        f.fail("unknown step \"" + word + "\"; the steps are " + stepWords());
    step.kind = kind->kind;
    if (kind->read) kind->read(*this, f, step);
    f.done();
    return step;
}

void checkPictureNames(const std::vector<Step> &steps, const std::string &file) {
    // Maps to the spelling seen first. Drawing "front" twice is fine, as both redraws mean the
    // same file; "front" and then "Front" is refused.
    std::unordered_map<std::string, std::string> pictures;  // by the lower-case spelling
    for (const Step &step : steps) {
        if (step.kind != Step::Kind::redraw) continue;
        auto [earlier, first] = pictures.emplace(lowerCase(step.picture), step.picture);
        if (!first && earlier->second != step.picture)
            throw InputError(file + ": " + step.where + ": \"picture\" \"" + step.picture +
                             "\" differs from the earlier picture \"" + earlier->second +
                             "\" only in case; the files would be one on Windows");
    }
}

}  // namespace session_read

SessionFile parseSession(const std::string &text, const std::string &name,
                         const ReadBounds &bounds) {
    // Decided before the size check, as parseJournal makes that check itself.
    if (isJournal(text)) return parseJournal(text, name, bounds);
    if (text.size() > bounds.bytes)
        throw InputError(name + " is larger than " + std::to_string(bounds.bytes) +
                         " bytes, the most that is read");
    Tally tally(bounds, name);
    Streamed streamed;
    // The callback fills streamed and counts in tally during this call, so both are declared
    // before it, and readDocument may take them over only after it returns.
    const json document = session_read::parseJson(text, name, 1, streamer(streamed, name, tally));
    try {
        return readDocument(document, std::move(streamed), name, tally);
    } catch (const json::exception &e) {
        throw InputError(name + ": " + untagged(e.what()));
    }
}

const char *kindName(Step::Kind kind) {
    for (const StepKind &k : kStepKinds)
        if (k.kind == kind) return k.word;
    return "?";
}

const char *pointerName(Step::Pointer action) {
    return json_fields::wordOf(kPointerWords, action, "?");
}

SessionFile readSession(const std::string &path, const ReadBounds &bounds) {
    PieceReader file(path, bounds.bytes);
    // Enough of the start to tell a journal from a session file.
    constexpr size_t kHead = 4096, kPiece = 1 << 16;
    std::string text;
    // A read may bring fewer bytes than asked for, so it is repeated until the head is full or the
    // file ends.
    while (text.size() < kHead && file.read(text, kHead - text.size())) {}
    if (!isJournal(text)) {
        // parseSession asks isJournal again on the whole text, so a journal that starts with more
        // blank space than the head holds is still read as one, only not line by line.
        while (file.read(text, kPiece)) {}
        return parseSession(text, path, bounds);
    }
    // A line at a time: the text read so far and not yet taken, from `taken` on.
    size_t taken = 0, scanned = 0;
    return parseJournal(
        [&](std::string &line, bool &ended) {
            // For "ab\ncd" the first call gives "ab" and sets taken and scanned to 3. The next
            // finds no newline, drops those 3 bytes and sets scanned to 2; after a piece "e\n" the
            // search goes on from there and gives "cde".
            for (;;) {
                const size_t end = text.find('\n', scanned);
                if (end != std::string::npos) {
                    line.assign(text, taken, end - taken);
                    taken = scanned = end + 1;
                    ended = true;
                    return true;
                }
                // Done only when no whole line is left, so the remaining text is moved once per
                // piece and not once per line.
                text.erase(0, taken);
                taken = 0;
                scanned = text.size();
                // What is left at the end of the file is a line without its newline. It is passed
                // on with ended false, by which parseJournal knows a torn record or an incomplete
                // header; the call after it finds no text and returns false.
                if (!file.read(text, kPiece)) {
                    if (text.empty()) return false;
                    line.swap(text);
                    text.clear();
                    scanned = 0;
                    ended = false;
                    return true;
                }
            }
        },
        path, bounds);
}

// Applies the session file's own camera rules to a camera given elsewhere; where and name serve
// for the messages.
standin::Camera readCamera(const json &value, const std::string &where, const std::string &name) {
    return cameraOf(Fields(value, where, name));
}

}  // namespace host_tool
