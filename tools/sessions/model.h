// A small reference model of one canvas, written from the module's rules alone, and what the
// host should observe of it: the draw calls of one redraw and the mesh that Freeze Frame builds.
// The random sessions run the module and this model side by side and compare what the host sees,
// call for call.
#pragma once

#include <stdint.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "host/interface.h"
#include "module/names.h"
#include "standin/draw_recorder.h"
#include "standin/points.h"
#include "standin/session.h"
#include "standin/viewports.h"

namespace sessions {

// The module's sizes, depths and texts, as it publishes them (pinned against values written out
// by the conformance groups).
using dravel::kMaxStrokePoints;  // points a stroke can hold
using dravel::kMaxStrokes;       // strokes a canvas can hold
// Whole pixels a new point must exceed, across or down.
constexpr int32_t kMinSpacing = static_cast<int32_t>(dravel::kDefaultMinSpacing);
using dravel::kBitmapSize;
using dravel::kDefaultSavedValue;
using dravel::kFrameDepth;
using dravel::kFreezeViewport;
using dravel::kSavedValueCount;
using dravel::kStatusX;
using dravel::kStatusY;
using dravel::kStrokeDepth;

using dravel::kHelpText;
using dravel::kObjectName;
using dravel::kServerName;  // the canvas describes itself by it
using dravel::kStatusOff;
using dravel::kStatusOn;
using standin::kAddNullLine;
using standin::kHelperLine;

using standin::Pixel;

// The window point the module should find for a pointer event: the host's own projection of the
// event's position, truncated toward zero. A position that projects to no 32-bit pixel (NaN, an
// infinity, or beyond the integer range) names no pixel: such an event must record nothing.
struct Located {
    bool valid;
    Pixel pixel;
    double x;
    double y;
};
Located locate(const standin::Viewports &viewports, const lw::ToolEvent &event);

// What the rules make of one press or move: a point stored, or the one reason it stores none.
enum class Took {
    point,
    penUp,          // a move with no stroke under way
    paintOff,       // a press while "Paint" is off
    tableFull,      // a press once every stroke slot is taken
    outside,        // the position names no pixel
    strokeFull,     // a move once the stroke holds kMaxStrokePoints points
    withinSpacing,  // a move no more than kMinSpacing whole pixels from the last point stored
};

class CanvasModel {
public:
    CanvasModel();

    // A press and a move, and what the rules made of them.
    Took press(const Located &at);
    Took drag(const Located &at);
    // The same, as the module's slots answer: down 1 when a stroke starts.
    int32_t down(const Located &at) { return press(at) == Took::point ? 1 : 0; }
    void move(const Located &at) { drag(at); }
    void up();
    void reset();
    // What a load stream supplied: the values it gave, first to last (possibly fewer than three).
    void load(const std::vector<float> &supplied);
    // A save showed the values the canvas holds; values the model could not know are learnt.
    void learnSaved(const std::vector<float> &written);

    std::vector<std::vector<Pixel>> slots;  // every stroke slot, with the points it holds
    int32_t strokeCount = 0;
    int32_t currentStroke = 0;
    int32_t currentPoint = 0;
    bool penDown = false;
    int32_t paintEnabled = 0;
    bool dirty = false;
    std::array<std::optional<float>, kSavedValueCount> saved;
    int block = 0;  // which bitmap block the canvas shows; copy shares it
};

// The calls of one redraw of the canvas in the viewport, in order. The texture pointer and the
// drawing context are the caller's to compare.
std::vector<standin::DrawCall> expectedOverlay(const standin::Viewports &viewports,
                                               int32_t viewport, const CanvasModel &canvas);

// "" when the calls match; otherwise where they first part, with both sides.
std::string firstDifference(const std::vector<standin::DrawCall> &expected,
                            const std::vector<standin::DrawCall> &actual, const void *context);
std::string describe(const standin::DrawCall &call);

struct ExpectedMesh {
    std::vector<standin::Vec3> points;
    std::vector<std::array<int, 2>> segments;  // point indices within the object
    int helperRuns = 0;                        // one per stroke, points or none
    std::vector<int> runPoints;                // the points each run adds
};

// What one press of "Freeze Frame" adds: every stroke unprojected in the first viewport at the
// freeze depth, each point at its own world position, neighbours joined.
ExpectedMesh expectedFreeze(const standin::Viewports &viewports, const CanvasModel &canvas);

}  // namespace sessions
