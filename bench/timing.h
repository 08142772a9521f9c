// The benchmarks' clock, the same in every build (natively and in the Windows programs under
// Wine): each case runs in batches of a fixed number of iterations, and the two cases of a
// pairing take turns, batch after batch, round after round, so that whatever else the machine is
// doing falls on the module and on its floor alike. Batches are short, so that many of them run
// between two interruptions, and each follows one untimed iteration of its own case, so that it
// starts with its own working set in the caches. A case's time is its fastest batch (other work
// only ever adds time); a pairing's ratio is the median of the ratios of its module's and
// floor's batches of the same round, which ran next to each other.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

namespace bench {

// Keeps the compiler from dropping a value, or from keeping memory writes in registers.
template <typename T>
inline void keep(T const &value) {
    asm volatile("" : : "r,m"(value) : "memory");
}
inline void clobberMemory() { asm volatile("" : : : "memory"); }

struct TimerSettings {
    int rounds = 101;             // batches of each case
    double batchSeconds = 0.002;  // how long one batch is made to take, at least one iteration
};

class Timer {
public:
    // run(n) performs the operation n times.
    using Body = std::function<void(int64_t iterations)>;

    explicit Timer(TimerSettings settings) : settings_(settings) {}

    // A module case and its floor, timed in turns. Returns the pairing's index.
    size_t pair(Body module, Body floor);
    // Sizes every batch, then runs the rounds.
    void run();

    // Nanoseconds per iteration of the fastest batch.
    double moduleNanoseconds(size_t pairing) const { return pairs_[pairing].module.fastest; }
    double floorNanoseconds(size_t pairing) const { return pairs_[pairing].floor.fastest; }
    // The median over the rounds of the module's batch time over the floor's.
    double ratio(size_t pairing) const;

private:
    struct Case {
        Body body;
        int64_t iterations = 1;
        double fastest = 0;
        std::vector<double> batches;  // nanoseconds per iteration, round by round
    };
    struct Pairing {
        Case module;
        Case floor;
    };
    void size(Case *c) const;
    static void time(Case *c);

    TimerSettings settings_;
    std::vector<Pairing> pairs_;
};

}  // namespace bench
