// What the check groups of this folder run against: the module file, and for the random sessions
// the seed, the number of events and where progress goes. Set once by the program's main before
// the groups run (dravel-host from its command line, the test program from its build).
#pragma once

#include <stdint.h>

#include <functional>
#include <string>

namespace sessions {

constexpr int64_t kDefaultEvents = 100000;

struct Settings {
    std::string modulePath;
    uint64_t seed = 1;
    int64_t events = kDefaultEvents;  // host calls of the module in one random session
    std::function<void(const std::string &)> progress;  // now and then during a long session
    // Where a failing random session, cut down to the calls that still fail, is written as a
    // failure session ("" for nowhere), and how long the cutting may take.
    std::string failurePath;
    double shrinkSeconds = 60;
};

Settings &settings();

}  // namespace sessions
