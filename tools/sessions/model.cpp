/*
 * Steps a reference canvas through presses, moves, releases, resets and loads, and derives from
 * its state the draw calls of a redraw and the mesh of a freeze. An event becomes a pixel in
 * locate, press and drag store that pixel in the slot of currentStroke, and expectedOverlay and
 * expectedFreeze read the slots back up to strokeCount. A stroke must start with press, whose
 * penDown flag tells drag that the slot already holds a point. The expected calls are compared
 * with the actual ones by position, so the order in which they are built matters.
 */
#include "tools/sessions/model.h"

#include <math.h>

#include <algorithm>

#include "tools/sessions/check.h"

namespace sessions {
namespace {

using standin::DrawCall;
using standin::Vec3;
using Op = DrawCall::Op;

// Whole pixels between a window coordinate and a stored one, as the spacing rule counts them.
int64_t wholePixels(double coordinate, int32_t stored) {
    // The cast drops the fraction, so a distance of 10.9 counts as 10. It needs a finite
    // coordinate, which is why drag tests valid before coming here.
    return static_cast<int64_t>(fabs(coordinate - static_cast<double>(stored)));
}

// The viewport and context set here are never compared by sameCall; firstDifference checks the
// context against its own argument.
DrawCall call(Op op) { return DrawCall{.op = op, .viewport = 0, .context = nullptr}; }

Vec3 window(double x, double y, double depth) { return {x, y, depth}; }

bool sameVec(const Vec3 &a, const Vec3 &b) {
    return same(a[0], b[0]) && same(a[1], b[1]) && same(a[2], b[2]);
}

std::string showVec(const Vec3 &v) {
    return cat("(", show(v[0]), ", ", show(v[1]), ", ", show(v[2]), ")");
}

const char *opName(Op op) {
    switch (op) {
    case Op::point: return "point";
    case Op::line: return "line";
    case Op::text: return "text";
    case Op::setColor: return "setColor";
    case Op::setTexture: return "setTexture";
    case Op::setUVs: return "setUVs";
    case Op::quad: return "quad";
    }
    return "?";
}

// Compares just the fields the op uses. Points are matched in order, so a line drawn from its
// other end, or a quad begun at another corner, is a different call.
bool sameCall(const DrawCall &a, const DrawCall &b) {
    if (a.op != b.op) return false;
    switch (a.op) {
    case Op::point: return a.system == b.system && sameVec(a.p[0], b.p[0]);
    case Op::line:
        return a.system == b.system && sameVec(a.p[0], b.p[0]) && sameVec(a.p[1], b.p[1]);
    case Op::text:
        return a.system == b.system && a.justify == b.justify && a.text == b.text &&
               sameVec(a.p[0], b.p[0]);
    case Op::setColor: return a.rgba == b.rgba;
    case Op::setTexture: return a.size == b.size;
    case Op::setUVs: return a.uv == b.uv;
    case Op::quad:
        return a.system == b.system && std::equal(a.p.begin(), a.p.end(), b.p.begin(), sameVec);
    }
    return false;
}

}  // namespace

// Without a pixel the result holds (0, 0), and only valid tells that from a real pixel at the
// origin. x and y keep their fractions because drag measures spacing from them.
Located locate(const standin::Viewports &viewports, const lw::ToolEvent &event) {
    Vec3 at;
    viewports.toWindow(event.viewport, {event.position[0], event.position[1], event.position[2]},
                       &at);
    const std::optional<Pixel> pixel = standin::pixelAt(at[0], at[1]);
    return {pixel.has_value(), pixel.value_or(Pixel{0, 0}), at[0], at[1]};
}

// Every slot exists from the start, empty, so any index below kMaxStrokes can be used without
// growing the table.
CanvasModel::CanvasModel() : slots(kMaxStrokes) { saved.fill(kDefaultSavedValue); }

// Clearing penDown first means that a refused press also ends the stroke under way. As only up
// moves to the next slot, a press that follows without a counted release starts over in the same
// slot.
Took CanvasModel::press(const Located &at) {
    penDown = false;
    // Painting needs exactly 1. At 2 the press is refused, yet addFrame shows kStatusOn, since it
    // tests for 0.
    if (paintEnabled != 1) return Took::paintOff;
    if (currentStroke >= kMaxStrokes) return Took::tableFull;
    if (!at.valid) return Took::outside;
    const int32_t s = currentStroke;
    // Replaces whatever the slot held, including points left from before a reset.
    slots[s] = {at.pixel};
    strokeCount = s + 1;
    currentPoint = 1;
    penDown = true;
    return Took::point;
}

// While penDown is set, currentPoint equals the number of points in the slot and is at least 1, so
// stroke[p - 1] exists. paintEnabled is not consulted: a stroke already begun can still grow after
// it changes.
Took CanvasModel::drag(const Located &at) {
    if (!penDown) return Took::penUp;
    if (!at.valid) return Took::outside;
    const int32_t p = currentPoint;
    if (p >= kMaxStrokePoints) return Took::strokeFull;
    std::vector<Pixel> &stroke = slots[currentStroke];
    const Pixel last = stroke[p - 1];
    // Measured from the last stored point, not the last event, so small moves add up until one
    // counts. Going beyond the spacing on one axis is enough.
    if (wholePixels(at.x, last.x) <= kMinSpacing && wholePixels(at.y, last.y) <= kMinSpacing)
        return Took::withinSpacing;
    stroke.push_back(at.pixel);
    currentPoint = p + 1;
    dirty = true;
    return Took::point;
}

// Only a release that ends a stroke moves on to the next slot.
void CanvasModel::up() {
    // Releasing the last slot leaves currentStroke at kMaxStrokes, and press then answers
    // tableFull until a reset.
    if (penDown && currentStroke < kMaxStrokes) ++currentStroke;
    penDown = false;
}

// The slots keep their points; a strokeCount of 0 hides them from the overlay and the freeze.
// currentPoint can stay stale because press sets it before drag reads it again.
void CanvasModel::reset() {
    penDown = false;
    currentStroke = 0;
    strokeCount = 0;
}

// Values beyond the size of saved are ignored.
void CanvasModel::load(const std::vector<float> &supplied) {
    // A value the stream did not give keeps what the canvas had.
    for (size_t i = 0; i < saved.size() && i < supplied.size(); ++i) saved[i] = supplied[i];
}

// The test is for an empty optional, not for zero: a known 0 is kept, and a known value is never
// replaced by the written one.
void CanvasModel::learnSaved(const std::vector<float> &written) {
    for (size_t i = 0; i < saved.size() && i < written.size(); ++i)
        if (!saved[i]) saved[i] = written[i];
}

namespace {

void addLine(std::vector<DrawCall> &calls, const Vec3 &a, const Vec3 &b, int32_t system) {
    DrawCall c = call(Op::line);
    c.p[0] = a;
    c.p[1] = b;
    c.system = system;
    calls.push_back(c);
}

// The frame around the viewport at the frame depth, top, right, bottom, left, and the status
// line.
void addFrame(std::vector<DrawCall> &calls, const standin::Viewports &viewports, int32_t viewport,
              double w, double h, const CanvasModel &canvas) {
    // Corners are stored row by row, so 2 is bottom left and 3 bottom right. The lines below
    // therefore go 0, 1, 3, 2 and back to 0 to follow the edge.
    const double cornerWindow[4][2] = {{0.0, 1.0}, {w, 1.0}, {0.0, h}, {w, h}};
    Vec3 corner[4];
    for (int c = 0; c < 4; ++c)
        viewports.toWorld(viewport, cornerWindow[c][0], cornerWindow[c][1], kFrameDepth,
                          &corner[c]);
    addLine(calls, corner[0], corner[1], lw::kSystemWorld);
    addLine(calls, corner[1], corner[3], lw::kSystemWorld);
    addLine(calls, corner[3], corner[2], lw::kSystemWorld);
    addLine(calls, corner[2], corner[0], lw::kSystemWorld);

    DrawCall text = call(Op::text);
    text.p[0] = window(kStatusX, kStatusY, kFrameDepth);
    text.text = canvas.paintEnabled == 0 ? kStatusOff : kStatusOn;
    text.justify = 0;
    text.system = lw::kSystemWindow;
    calls.push_back(text);
}

// The bitmap layer: the texture on a quad over the whole viewport, in white.
void addBitmap(std::vector<DrawCall> &calls, double w, double h) {
    DrawCall colour = call(Op::setColor);
    colour.rgba = {1.0f, 1.0f, 1.0f, 1.0f};
    calls.push_back(colour);

    DrawCall texture = call(Op::setTexture);
    texture.size = kBitmapSize;
    calls.push_back(texture);

    DrawCall uvs = call(Op::setUVs);
    // Listed in the order of the quad's corners: (0, 0) belongs to window (0, 0) and (1, 1) to (w,
    // h).
    uvs.uv = {{{0.0, 0.0}, {1.0, 0.0}, {1.0, 1.0}, {0.0, 1.0}}};
    calls.push_back(uvs);

    DrawCall quad = call(Op::quad);
    quad.p = {window(0, 0, kStrokeDepth), window(w, 0, kStrokeDepth), window(w, h, kStrokeDepth),
              window(0, h, kStrokeDepth)};
    quad.system = lw::kSystemWindow;
    calls.push_back(quad);
}

// Each stroke: a point at its first pixel, then a line to each next one.
void addStrokes(std::vector<DrawCall> &calls, const CanvasModel &canvas) {
    // Keeps the loop inside slots, which has kMaxStrokes entries.
    const int32_t strokes = std::min(canvas.strokeCount, kMaxStrokes);
    for (int32_t i = 0; i < strokes; ++i) {
        const std::vector<Pixel> &points = canvas.slots[i];
        if (points.empty()) continue;
        Vec3 previous = window(points[0].x, points[0].y, kStrokeDepth);
        DrawCall first = call(Op::point);
        first.p[0] = previous;
        first.system = lw::kSystemWindow;
        calls.push_back(first);
        for (size_t j = 1; j < points.size(); ++j) {
            Vec3 next = window(points[j].x, points[j].y, kStrokeDepth);
            addLine(calls, previous, next, lw::kSystemWindow);
            previous = next;
        }
    }
}

}  // namespace

std::vector<DrawCall> expectedOverlay(const standin::Viewports &viewports, int32_t viewport,
                                      const CanvasModel &canvas) {
    // An index out of range keeps a size of 0 by 0, and the calls are still built. Frame and
    // bitmap make nine calls, 0 to 8, so stroke calls start at index 9.
    double w = 0, h = 0;
    if (viewport >= 0 && viewport < viewports.count()) {
        w = viewports.at(viewport).width;
        h = viewports.at(viewport).height;
    }
    std::vector<DrawCall> calls;
    addFrame(calls, viewports, viewport, w, h, canvas);
    addBitmap(calls, w, h);
    addStrokes(calls, canvas);
    return calls;
}

// Prints the fields that sameCall compares, so the one that differs is among those shown.
std::string describe(const DrawCall &c) {
    std::string text = opName(c.op);
    switch (c.op) {
    case Op::point: return cat(text, " ", showVec(c.p[0]), " system ", c.system);
    case Op::line:
        return cat(text, " ", showVec(c.p[0]), " to ", showVec(c.p[1]), " system ", c.system);
    case Op::text:
        return cat(text, " ", show(c.text), " at ", showVec(c.p[0]), " justify ", c.justify,
                   " system ", c.system);
    case Op::setColor:
        return cat(text, " ", show(c.rgba[0]), " ", show(c.rgba[1]), " ", show(c.rgba[2]), " ",
                   show(c.rgba[3]));
    case Op::setTexture: return cat(text, " size ", c.size);
    case Op::setUVs: {
        std::string uv;
        for (const auto &pair : c.uv) uv += cat(" (", show(pair[0]), ", ", show(pair[1]), ")");
        return text + uv;
    }
    case Op::quad:
        return cat(text, " ", showVec(c.p[0]), " ", showVec(c.p[1]), " ", showVec(c.p[2]), " ",
                   showVec(c.p[3]), " system ", c.system);
    }
    return text;
}

// The shared length is compared first, so a mismatch there is reported ahead of a difference in
// count. With 9 expected and 10 actual calls that agree, the extra one is actual[9].
std::string firstDifference(const std::vector<DrawCall> &expected,
                            const std::vector<DrawCall> &actual, const void *context) {
    const size_t common = std::min(expected.size(), actual.size());
    for (size_t i = 0; i < common; ++i) {
        if (!sameCall(expected[i], actual[i]))
            return cat("draw call ", i, ": expected ", describe(expected[i]), ", got ",
                       describe(actual[i]));
        if (actual[i].context != context)
            return cat("draw call ", i, " (", describe(actual[i]), ") passed context ",
                       show(actual[i].context), ", not the draw access's ", show(context));
    }
    if (actual.size() > expected.size())
        return cat(actual.size(), " draw calls, expected ", expected.size(),
                   "; the first extra: ", describe(actual[common]));
    if (actual.size() < expected.size())
        return cat(actual.size(), " draw calls, expected ", expected.size(),
                   "; the first missing: ", describe(expected[common]));
    return {};
}

ExpectedMesh expectedFreeze(const standin::Viewports &viewports, const CanvasModel &canvas) {
    ExpectedMesh mesh;
    const int32_t strokes = std::min(canvas.strokeCount, kMaxStrokes);
    for (int32_t i = 0; i < strokes; ++i) {
        // Counted before the empty test, so a stroke without points still has a run, with 0 in
        // runPoints.
        ++mesh.helperRuns;
        const std::vector<Pixel> &pixels = canvas.slots[i];
        mesh.runPoints.push_back(static_cast<int>(pixels.size()));
        if (pixels.empty()) continue;
        std::vector<Vec3> world(pixels.size());
        for (size_t j = 0; j < pixels.size(); ++j)
            viewports.toWorld(kFreezeViewport, pixels[j].x, pixels[j].y, kStrokeDepth, &world[j]);
        // Index of this stroke's first point in the whole mesh. Strokes of 3 and 2 points give
        // bases 0 and 3 and segments {0, 1}, {1, 2} and {3, 4}; none joins two strokes.
        const int base = static_cast<int>(mesh.points.size());
        for (size_t j = 0; j < world.size(); ++j) {
            mesh.points.push_back(world[j]);
            if (j > 0) mesh.segments.push_back({base + int(j) - 1, base + int(j)});
        }
    }
    return mesh;
}

}  // namespace sessions
