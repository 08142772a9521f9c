// Runs this same program again as a child process with other arguments and waits for it, up to a
// time limit. Natively through posix_spawn, under Windows through CreateProcess (both work the
// same under Wine); the child shares this process's standard output and error.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <functional>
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

// While it waits, tick (if given) is called every few milliseconds, from this thread.
ChildResult runSelf(const std::vector<std::string> &arguments, double timeLimitSeconds,
                    const std::function<void()> &tick = {});

// In a child: a crash ends the process at once, with no debugger, no message box and no
// exception handler of GoogleTest's in between, so that the parent sees it as a crash.
void endOnCrash();
// Where the crash is described first, if anywhere: a crash event with the signal or exception and
// the faulting address, and natively a frame event for each frame (child_report.h).
void reportCrashesTo(FILE *report);

// The crash as a person names it: "SIGSEGV" from "signal 11 (SIGSEGV)", else the text itself.
std::string crashName(const std::string &crash);

// A file name for a child's report, unique to this process and call, in the temporary folder.
std::string temporaryFile(const std::string &stem);

}  // namespace host_tool
