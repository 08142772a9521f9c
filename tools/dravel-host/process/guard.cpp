#include "tools/dravel-host/process/guard.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "tools/dravel-host/process/child.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <io.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace host_tool::guard {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> gInstalled{false};
// The guarded call's end of time, in the clock's ticks; 0 while nothing is guarded.
std::atomic<Clock::rep> gDeadline{0};
Clock::duration gLimit{};
double gSeconds = 0;
std::string gAfterword;
char gWhat[256] = "";

void writeAll(const char *text, size_t length) {
    while (length > 0) {
#ifdef _WIN32
        const int n = ::_write(2, text, static_cast<unsigned>(length));
#else
        const ssize_t n = ::write(2, text, length);
#endif
        if (n <= 0) return;
        text += n;
        length -= static_cast<size_t>(n);
    }
}

void put(const char *text) { writeAll(text, strlen(text)); }

// The one line, written piece by piece with plain writes (no allocation: a crash may come from
// within the allocator), then the end.
[[noreturn]] void endWith(const char *why) {
    put("dravel-host: ");
    put(gWhat);
    put(": the module ");
    put(why);
    put(gAfterword.c_str());
    put("\n");
#ifdef _WIN32
    TerminateProcess(GetCurrentProcess(), kGuardExit);
#endif
    _exit(kGuardExit);
}

bool guarding() { return gDeadline.load(std::memory_order_acquire) != 0; }

void watch() {
    for (;;) {
        const Clock::rep deadline = gDeadline.load(std::memory_order_acquire);
        const Clock::rep now = Clock::now().time_since_epoch().count();
        if (deadline != 0 && now >= deadline) {
            char why[64];
            snprintf(why, sizeof why, "did not return within %g s (--timeout)", gSeconds);
            endWith(why);
        }
        // A tenth of the limit, so that a hang ends within a tenth of it past the limit.
        std::this_thread::sleep_for(
            std::min<Clock::duration>(gLimit / 10, std::chrono::milliseconds(100)));
    }
}

#ifdef _WIN32
// abort() in the module raises SIGABRT in the C runtime, which is no exception: without this,
// the runtime ends the process with a message and status 3 of its own.
void onAbort(int) {
    if (guarding()) endWith("crashed (SIGABRT)");
    signal(SIGABRT, SIG_DFL);
    raise(SIGABRT);
}

LONG WINAPI onException(EXCEPTION_POINTERS *info) {
    if (!guarding()) return EXCEPTION_CONTINUE_SEARCH;
    char code[32];
    snprintf(code, sizeof code, "exception 0x%08lX", info->ExceptionRecord->ExceptionCode);
    endWith(("crashed (" + crashName(code) + ")").c_str());
}
#else
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
alignas(16) char gStack[64 * 1024];

void onCrash(int signal, siginfo_t *, void *) {
    if (guarding()) {
        char why[64] = "crashed (SIG";
        const char *name = sigabbrev_np(signal);
        strncat(why, name ? name : "?", 16);
        strcat(why, ")");
        endWith(why);
    }
    // Not in a guarded call: the crash is the server's own, and ends it as any crash does.
    ::signal(signal, SIG_DFL);
    raise(signal);
}
#endif

}  // namespace

void afterword(std::string text) { gAfterword = std::move(text); }

void install(double seconds) {
    gSeconds = seconds;
    gLimit = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
#ifdef _WIN32
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(onException);
    signal(SIGABRT, onAbort);
#else
    stack_t stack{};
    stack.ss_sp = gStack;
    stack.ss_size = sizeof gStack;
    sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_sigaction = onCrash;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int signal : kCrashSignals) sigaction(signal, &action, nullptr);
#endif
    gInstalled.store(true);
    std::thread(watch).detach();
}

void begin(const char *format, ...) {
    if (!gInstalled.load(std::memory_order_relaxed)) return;
    // The watchdog reads the name only once the deadline has passed, while this thread is stuck
    // in the call: it is written with no deadline set.
    gDeadline.store(0, std::memory_order_release);
    va_list args;
    va_start(args, format);
    vsnprintf(gWhat, sizeof gWhat, format, args);
    va_end(args);
    gDeadline.store((Clock::now() + gLimit).time_since_epoch().count(), std::memory_order_release);
}

void end() {
    if (gInstalled.load(std::memory_order_relaxed)) gDeadline.store(0, std::memory_order_release);
}

}  // namespace host_tool::guard
