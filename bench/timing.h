// The benchmarks' clock, the same in every build (natively and in the Windows programs under
// Wine). The two cases of a pairing take turns in short slices, a fixed number of iterations
// each, round after round, so that whatever else the machine is doing falls on the module and on
// its floor alike. Each slice follows one untimed iteration of its own case, so that it starts
// with its own working set in the caches.
//
// A round gives each case about a batch's time, in slices. Its figure for a case is the case's
// fastest slice in it: on a busy machine the thread is taken off its processor for a few
// milliseconds at a time, and a slice that was taken off holds that whole time, whichever case
// it fell on. Slices much shorter than that leave most of a round's slices whole, so the round's
// fastest is whole for both cases. A pairing's ratio is the median over the rounds of the
// module's figure over the floor's; a case's time is its fastest slice of the run (other work
// only ever adds time).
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
    int rounds = 101;              // rounds of turns
    double batchSeconds = 0.002;   // each case's timed work in a round, at least one slice
    double sliceSeconds = 0.0002;  // one slice, at least one iteration
};

class Timer {
public:
    // run(n) performs the operation n times.
    using Body = std::function<void(int64_t iterations)>;

    explicit Timer(TimerSettings settings) : settings_(settings) {}

    // A module case and its floor, timed in turns. Returns the pairing's index.
    size_t pair(Body module, Body floor);
    // Sizes every slice, then runs the rounds.
    void run();

    // Nanoseconds per iteration of the fastest slice.
    double moduleNanoseconds(size_t pairing) const { return pairs_[pairing].module.fastest; }
    double floorNanoseconds(size_t pairing) const { return pairs_[pairing].floor.fastest; }
    // The median over the rounds of the module's figure over the floor's.
    double ratio(size_t pairing) const;

private:
    struct Case {
        Body body;
        int64_t iterations = 1;  // a slice
        double sliceSeconds = 0;
        double fastest = 0;
        std::vector<double> rounds;  // nanoseconds per iteration: each round's fastest slice
    };
    struct Pairing {
        Case module;
        Case floor;
        int slices = 1;  // of each case in a round
    };
    void size(Case *c) const;
    static double slice(Case *c);
    void round(Pairing *p, bool moduleFirst);

    TimerSettings settings_;
    std::vector<Pairing> pairs_;
};

}  // namespace bench
