// What `dravel-host validate` found, as files for other programs: a JUnit XML report (the form
// CI systems read: one test suite, a test case per group run) and text made safe for XML and
// JSON.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace host_tool {

// How a group ended: its checks held, one did not, the child crashed or did not finish in time,
// or the group was left out.
enum class GroupStatus { pass, fail, crash, timeout, skipped };

// The status as the JSON and JUnit reports spell it, "timeout", and as the terminal shows it,
// "TIMEOUT".
struct StatusWords {
    GroupStatus status;
    const char *word;
    const char *shown;
};
inline constexpr StatusWords kStatusWords[] = {
    {GroupStatus::pass, "pass", "PASS"},          {GroupStatus::fail, "fail", "FAIL"},
    {GroupStatus::crash, "crash", "CRASH"},       {GroupStatus::timeout, "timeout", "TIMEOUT"},
    {GroupStatus::skipped, "skipped", "SKIPPED"},
};
const StatusWords &wordsOf(GroupStatus status);

struct GroupResult {
    std::string name;
    GroupStatus status = GroupStatus::pass;
    std::string details;  // what failed, or why the group was skipped
    int64_t milliseconds = 0;
    uint64_t seed = 0;
    int round = 1;               // of --repeat
    std::string failureSession;  // the failure session written for it, if any
};

// The text with every byte sequence that is not UTF-8 replaced by U+FFFD.
std::string validUtf8(const std::string &text);

// Text for XML character data and attribute values: valid UTF-8, the five markup characters as
// entities, and the control characters XML 1.0 cannot hold written as "\xNN" (tab, newline and
// carriage return stay, newlines as "&#10;" inside attributes).
std::string xmlEscaped(const std::string &text);

// The JUnit report of one run: suite named after the module. Groups of a second round and later
// are named "GROUP (round R)".
std::string junitReport(const std::string &module, const std::vector<GroupResult> &results,
                        const std::string &timestamp);

}  // namespace host_tool
