#include "bench/timing.h"

#include <algorithm>
#include <chrono>

namespace bench {
namespace {

double secondsOf(const Timer::Body &body, int64_t iterations) {
    const auto start = std::chrono::steady_clock::now();
    body(iterations);
    const auto stop = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(stop - start).count();
}

}  // namespace

size_t Timer::pair(Body module, Body floor) {
    pairs_.push_back({{std::move(module)}, {std::move(floor)}});
    return pairs_.size() - 1;
}

// Doubles the batch until it takes a quarter of the goal, then scales it to the goal. The first
// batch also warms caches and the branch predictors.
void Timer::size(Case *c) const {
    int64_t n = 1;
    double seconds = secondsOf(c->body, n);
    while (seconds < settings_.batchSeconds / 4 && n < (int64_t{1} << 40)) {
        n *= 2;
        seconds = secondsOf(c->body, n);
    }
    const double scaled =
        static_cast<double>(n) * settings_.batchSeconds / (seconds > 0 ? seconds : 1e-9);
    c->iterations = scaled < 1 ? 1 : static_cast<int64_t>(scaled);
}

// Each batch is preceded by one untimed iteration of its own, so that it starts with its own
// working set in the caches, whatever ran before it: else a case that follows one using the
// same memory (the copy floor and the module's copy share their blocks) would start warmer.
void Timer::time(Case *c) {
    c->body(1);
    const double ns = secondsOf(c->body, c->iterations) * 1e9 / static_cast<double>(c->iterations);
    if (c->fastest == 0 || ns < c->fastest) c->fastest = ns;
    c->batches.push_back(ns);
}

double Timer::ratio(size_t pairing) const {
    const Pairing &p = pairs_[pairing];
    std::vector<double> ratios;
    for (size_t k = 0; k < p.module.batches.size() && k < p.floor.batches.size(); ++k)
        ratios.push_back(p.module.batches[k] / p.floor.batches[k]);
    if (ratios.empty()) return 0;
    std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
    return ratios[ratios.size() / 2];
}

void Timer::run() {
    for (Pairing &p : pairs_) {
        size(&p.module);
        size(&p.floor);
    }
    // Which of the two goes first alternates, so that neither always follows the other pairing.
    for (int round = 0; round < settings_.rounds; ++round)
        for (size_t i = 0; i < pairs_.size(); ++i) {
            Pairing &p = pairs_[i];
            if ((round + i) % 2 == 0) {
                time(&p.module);
                time(&p.floor);
            } else {
                time(&p.floor);
                time(&p.module);
            }
        }
}

}  // namespace bench
