// Delta debugging: cuts a failing list of steps down to a few that still fail the same way. The
// list is cut in halves, then quarters and so on down to single steps, and each cut that keeps
// the failure is kept; what is left fails, and fails no more without any one of its steps.
#pragma once

#include <stddef.h>

#include <functional>
#include <vector>

namespace sessions {

struct ShrinkFigures {
    size_t trials = 0;    // lists tried
    bool timeUp = false;  // stopped at the deadline: the list is shorter, not the shortest
};

// stillFails(candidate) says whether the candidate fails as the whole list did; it may shorten
// the candidate it was given (to end where the failure came). timeUp is asked before each trial.
template <typename Step>
std::vector<Step> shrink(std::vector<Step> steps,
                         const std::function<bool(std::vector<Step> &)> &stillFails,
                         const std::function<bool()> &timeUp, ShrinkFigures *figures = nullptr) {
    ShrinkFigures local;
    ShrinkFigures &f = figures ? *figures : local;
    size_t parts = 2;
    while (steps.size() >= 2) {
        const size_t part = (steps.size() + parts - 1) / parts;
        bool cut = false;
        for (size_t start = 0; start < steps.size(); start += part) {
            if (timeUp()) {
                f.timeUp = true;
                return steps;
            }
            std::vector<Step> candidate(steps.begin(), steps.begin() + start);
            if (start + part < steps.size())
                candidate.insert(candidate.end(), steps.begin() + start + part, steps.end());
            ++f.trials;
            if (stillFails(candidate)) {
                steps = std::move(candidate);
                parts = parts > 2 ? parts - 1 : 2;
                cut = true;
                break;
            }
        }
        if (!cut) {
            if (parts >= steps.size()) break;
            parts = parts * 2 < steps.size() ? parts * 2 : steps.size();
        }
    }
    return steps;
}

}  // namespace sessions
