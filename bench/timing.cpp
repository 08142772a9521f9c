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

// Sizings taken again at the final count; and the fewest slices a round gives a case whose
// iteration is shorter than a batch, so that even a long iteration's round has a fastest to take.
constexpr int kSizings = 3;
constexpr int kFewestSlices = 8;

}  // namespace

size_t Timer::pair(Body module, Body floor) {
    pairs_.push_back({{std::move(module)}, {std::move(floor)}});
    return pairs_.size() - 1;
}

// Doubles the slice until it takes a quarter of the goal, then scales it to the goal. The first
// runs also warm caches and the branch predictors. An iteration that takes longer than a slice
// is a slice of its own.
void Timer::size(Case *c) const {
    int64_t n = 1;
    double seconds = secondsOf(c->body, n);
    while (seconds < settings_.sliceSeconds / 4 && n < (int64_t{1} << 40)) {
        n *= 2;
        seconds = secondsOf(c->body, n);
    }
    // The fastest of a few, so that a slice cut short by the machine's other work is not taken
    // for the case's own time.
    for (int again = 0; again < kSizings; ++again)
        seconds = std::min(seconds, secondsOf(c->body, n));
    const double perIteration = seconds / static_cast<double>(n);
    const double scaled = settings_.sliceSeconds / (perIteration > 0 ? perIteration : 1e-9);
    c->iterations = scaled < 1 ? 1 : static_cast<int64_t>(scaled);
    c->sliceSeconds = perIteration * static_cast<double>(c->iterations);
}

// One slice, after one untimed iteration of its own, so that it starts with its own working set
// in the caches, whatever ran before it: else a case that follows one using the same memory (the
// copy floor and the module's copy share their blocks) would start warmer. Nanoseconds per
// iteration.
double Timer::slice(Case *c) {
    c->body(1);
    const double ns = secondsOf(c->body, c->iterations) * 1e9 / static_cast<double>(c->iterations);
    if (c->fastest == 0 || ns < c->fastest) c->fastest = ns;
    return ns;
}

// The two cases' slices in turns, which of them goes first alternating from slice to slice.
void Timer::round(Pairing *p, bool moduleFirst) {
    double module = 0, floor = 0;
    for (int s = 0; s < p->slices; ++s) {
        const bool first = (s % 2 == 0) == moduleFirst;
        const double a = slice(first ? &p->module : &p->floor);
        const double b = slice(first ? &p->floor : &p->module);
        const double m = first ? a : b, f = first ? b : a;
        if (s == 0 || m < module) module = m;
        if (s == 0 || f < floor) floor = f;
    }
    p->module.rounds.push_back(module);
    p->floor.rounds.push_back(floor);
}

double Timer::ratio(size_t pairing) const {
    const Pairing &p = pairs_[pairing];
    std::vector<double> ratios;
    for (size_t k = 0; k < p.module.rounds.size() && k < p.floor.rounds.size(); ++k)
        ratios.push_back(p.module.rounds[k] / p.floor.rounds[k]);
    if (ratios.empty()) return 0;
    std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
    return ratios[ratios.size() / 2];
}

void Timer::run() {
    for (Pairing &p : pairs_) {
        size(&p.module);
        size(&p.floor);
        const double longer = std::max(p.module.sliceSeconds, p.floor.sliceSeconds);
        const int slices = static_cast<int>(settings_.batchSeconds / std::max(longer, 1e-9));
        p.slices = longer >= settings_.batchSeconds ? 1 : std::max(slices, kFewestSlices);
    }
    // Which case goes first also alternates from round to round and from pairing to pairing.
    for (int r = 0; r < settings_.rounds; ++r)
        for (size_t i = 0; i < pairs_.size(); ++i) round(&pairs_[i], (r + i) % 2 == 0);
}

}  // namespace bench
