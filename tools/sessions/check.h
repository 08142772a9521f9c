// Where the module-and-model driver reports: a list of failures, each a sentence that says what
// the module did and what the host expected, and a way to end a run early when going on would
// only repeat the first failure. Used by the driver and the random sessions.
#pragma once

#include <stdint.h>

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace sessions {

// Thrown to end a group at once; the failure is already recorded.
struct Abort {};

// Text for a value in a failure message: strings quoted, pointers in hex, doubles with all the
// digits that tell two of them apart.
std::string show(const std::string &text);
std::string show(std::string_view text);
std::string show(const char *text);
std::string show(double value);
std::string show(float value);
std::string show(const void *pointer);
std::string show(bool value);
template <typename Int>
requires std::is_integral_v<Int> std::string show(Int value) { return std::to_string(value); }

// Joins its arguments as text, for building messages without a format string.
template <typename... Parts>
std::string cat(const Parts &...parts) {
    std::ostringstream out;
    (out << ... << parts);
    return out.str();
}

class Checker {
public:
    // Records a failure when ok is false; returns ok so a caller can stop a dependent check.
    bool expect(bool ok, const std::string &what);

    template <typename A, typename B>
    bool equal(const A &actual, const B &expected, const std::string &what) {
        if (actual == expected) return true;
        failures.push_back(what + ": got " + show(actual) + ", expected " + show(expected));
        return false;
    }

    // Records the failure and ends the group.
    [[noreturn]] void abort(const std::string &what);
    // Ends the group when ok is false.
    void require(bool ok, const std::string &what) {
        if (!ok) abort(what);
    }

    bool passed() const { return failures.empty(); }

    std::vector<std::string> failures;
};

// Whether two doubles are the same value, with NaN equal to NaN: the module should hand back
// exactly what the host computed, non-finite values included.
inline bool same(double a, double b) { return a == b || (a != a && b != b); }

}  // namespace sessions
