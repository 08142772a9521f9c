/*
 * Classifies steps by shape alone, keeping no state; lastEdit and editCount build edits from the
 * first two rules.
 */
#include "tools/dravel-host/session/edits.h"

namespace host_tool {

bool isViewStep(Step::Kind kind) {
    switch (kind) {
    case Step::Kind::camera:
    case Step::Kind::resize:
    case Step::Kind::time:
    case Step::Kind::redraw: return true;
    default: return false;
    }
}

// After down, move, up, a further move gives false, so editCount counts it as a new edit.
bool continuesPress(const StepShape &before, const StepShape &step) {
    if (step.kind != Step::Kind::pointer || step.action == Step::Pointer::down) return false;
    if (before.kind == Step::Kind::stroke) return !before.up;
    return before.kind == Step::Kind::pointer && before.action != Step::Pointer::up;
}

// Cameras for viewports 0, 1, 0 all stay: only the direct neighbour is compared.
bool replaces(const StepShape &before, const StepShape &step) {
    return (step.kind == Step::Kind::camera || step.kind == Step::Kind::resize) &&
           before.kind == step.kind && before.viewport == step.viewport;
}

}  // namespace host_tool
