// A guard over the module's calls made in this very process, as `serve` makes them (`run` and
// `validate` make theirs in child processes). Once installed, a crash while a call is guarded, or
// a guarded call that does not return within the time limit, ends the process at once with one
// line on standard error, "dravel-host: WHAT: the module crashed (SIGSEGV)" or "... did not
// return within N s (--timeout)", the afterword, and exit status kGuardExit, as `run` reports a
// child of its own. Without install(), begin() and end() do nothing.
//
// The cost of a guarded call is a formatted name and a clock read: a pointer move can afford it.
#pragma once

#include <string>

namespace host_tool::guard {

// `run`'s status for a module that crashed or hung.
constexpr int kGuardExit = 4;

// Installs the crash handlers and starts the watchdog; seconds is the time limit of each call.
void install(double seconds);
// What each line ends with from now on ("; the journal ..."), on the thread that guards calls.
void afterword(std::string text);
// What is being done from now on, as the line names it, printf-style (at most 255 bytes kept);
// its time limit starts now. GCC's MinGW takes "printf" for Microsoft's formats, so GCC is told
// gnu_printf; clang (the fuzz build) knows only "printf".
#if defined(__clang__)
void begin(const char *format, ...) __attribute__((format(printf, 1, 2)));
#else
void begin(const char *format, ...) __attribute__((format(gnu_printf, 1, 2)));
#endif
// No call is guarded from now on: a crash is an ordinary one again.
void end();

// end() when it goes, whichever way the block is left; begin() names the calls within it.
class Scope {
public:
    Scope() = default;
    ~Scope() { end(); }
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;
};

}  // namespace host_tool::guard
