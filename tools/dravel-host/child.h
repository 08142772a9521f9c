// Runs this same program again as a child process with other arguments and waits for it, up to a
// time limit. Natively through posix_spawn, under Windows through CreateProcess (both work the
// same under Wine); the child shares this process's standard output and error.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace host_tool {

struct ChildResult {
    bool started = false;
    std::string whyNotStarted;
    bool timedOut = false;  // killed at the time limit
    bool exited = false;    // ended by itself with code
    int code = 0;
    bool crashed = false;  // ended by a signal or an unhandled exception
    std::string crash;     // which, e.g. "signal 11 (SIGSEGV)", "exception 0xC0000005"
    int64_t milliseconds = 0;
};

ChildResult runSelf(const std::vector<std::string> &arguments, double timeLimitSeconds);

// A file name for a child's report, unique to this process and call, in the temporary folder.
std::string temporaryFile(const std::string &stem);

}  // namespace host_tool
