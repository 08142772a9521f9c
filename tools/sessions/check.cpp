/*
 * Turns values into text for failure messages and records a Checker's failures. expect() lets the
 * caller go on, while abort() records first and then throws, so the reason is kept.
 */
#include "tools/sessions/check.h"

#include <stdio.h>

#include <charconv>

namespace sessions {

std::string show(const std::string &text) { return "\"" + text + "\""; }
std::string show(std::string_view text) { return show(std::string(text)); }
std::string show(const char *text) { return text ? show(std::string(text)) : "null"; }
std::string show(bool value) { return value ? "true" : "false"; }

std::string show(double value) {
    char text[32];
    // Without a precision to_chars writes the shortest text that reads back as the same double. It
    // adds no terminator, so the string ends at result.ptr.
    auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::string show(float value) {
    char text[32];
    auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr) + "f";
}

std::string show(const void *pointer) {
    if (!pointer) return "null";
    char text[32];
    snprintf(text, sizeof text, "%p", pointer);
    return text;
}

bool Checker::expect(bool ok, const std::string &what) {
    if (!ok) failures.push_back(what);
    return ok;
}

void Checker::abort(const std::string &what) {
    failures.push_back(what);
    throw Abort{};
}

}  // namespace sessions
