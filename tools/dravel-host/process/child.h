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
    bool interrupted = false;  // this process was told to stop (interruption()): the child too
    bool crashed = false;      // ended by a signal or an unhandled exception
    std::string crash;         // which, e.g. "signal 11 (SIGSEGV)", "exception 0xC0000005"
    int64_t milliseconds = 0;
};

// While it waits, tick (if given) is called every few milliseconds, from this thread. The time
// between two polls at which uncounted (if given) says true is not counted against the limit:
// the child was doing work that is not the one timed. Once this process is interrupted, the
// child is ended at once and no further child is started.
ChildResult runSelf(const std::vector<std::string> &arguments, double timeLimitSeconds,
                    const std::function<void()> &tick = {},
                    const std::function<bool()> &uncounted = {});

// In a parent: SIGINT and SIGTERM (Ctrl-C, Ctrl-Break and closing the console under Windows)
// no longer end the process at once; they end its children, and the process unwinds and removes
// what it staged before it ends by the same signal (endIfInterrupted).
void stopOnInterrupt();
// The signal that interrupted this process, or 0.
int interruption();
// Ends the process as the interrupting signal would have, if there was one.
void endIfInterrupted();

// In a child that runSelf started: the child ends when its parent does, however the parent ends
// (natively the parent's death signals it; under Windows the parent's job object ends it, and a
// thread that waits on the parent does where jobs do not nest). A child whose parent is gone
// already ends here.
void endWithParent();

// In a child: a crash ends the process at once, with no debugger, no message box and no
// exception handler of GoogleTest's in between, so that the parent sees it as a crash.
void endOnCrash();
// Where the crash is described first, if anywhere: a crash event with the signal or exception and
// the faulting address, and natively a frame event for each frame (child_report.h).
void reportCrashesTo(FILE *report);

// The crash as a person names it: "SIGSEGV" from "signal 11 (SIGSEGV)", else the text itself.
std::string crashName(const std::string &crash);

// A file name for a child's report, unique to this process and call, in the temporary folder.
// The first call removes the reports that processes no longer running left there (a parent
// killed outright cannot remove its own).
std::string temporaryFile(const std::string &stem);

}  // namespace host_tool
