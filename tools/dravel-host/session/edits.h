// What an undo takes back: an edit, the artist's own work. A session's steps are edits (a
// stroke, a control, a canvas operation, a reset) and view steps (a camera, a size, a time, a
// redraw), which change what the artist sees but not what they made: an undo passes over them,
// as a modeller's undo passes over moves of the view, and they stay in the session so that a
// replay shows the same pictures.
//
// One press is one edit: a stroke step (or a pointer step that presses) with the pointer steps
// that go on from it (the moves and the up a stroke step could not hold, such as an up away
// from its last point). A camera or a size of a viewport given right after another of the same
// viewport takes its place: the views between them were never drawn, so a camera drag is one
// step. The live server and the journal's reader keep these rules alike.
#pragma once

#include <stddef.h>

#include <optional>

#include "tools/dravel-host/session/session_file.h"

namespace host_tool {

// What the rules read of a step.
struct StepShape {
    Step::Kind kind;
    Step::Pointer action;  // pointer
    bool up;               // stroke
    int viewport;
};

inline StepShape shapeOf(const Step &step) {
    return {step.kind, step.action, step.up, step.viewport};
}
inline const StepShape &shapeOf(const StepShape &shape) { return shape; }

// Camera, resize, time and redraw.
bool isViewStep(Step::Kind kind);
// step is a pointer move or up of the press that before leaves open (a stroke without its up, a
// pointer down or move).
bool continuesPress(const StepShape &before, const StepShape &step);
// step, given right after before, takes its place.
bool replaces(const StepShape &before, const StepShape &step);

// The steps [begin, end) of the last edit, with only view steps after it; none without an edit.
struct EditSpan {
    size_t begin, end;
};
template <class Entry>
std::optional<EditSpan> lastEdit(const std::vector<Entry> &steps) {
    size_t end = steps.size();
    while (end > 0 && isViewStep(shapeOf(steps[end - 1]).kind)) --end;
    if (end == 0) return std::nullopt;
    size_t begin = end - 1;
    while (begin > 0 && continuesPress(shapeOf(steps[begin - 1]), shapeOf(steps[begin]))) --begin;
    return EditSpan{begin, end};
}

// How many edits the steps hold.
template <class Entry>
size_t editCount(const std::vector<Entry> &steps) {
    size_t edits = 0;
    for (size_t i = 0; i < steps.size(); ++i) {
        const StepShape &shape = shapeOf(steps[i]);
        if (!isViewStep(shape.kind) && !(i > 0 && continuesPress(shapeOf(steps[i - 1]), shape)))
            ++edits;
    }
    return edits;
}

}  // namespace host_tool
