/*
 * Starts the running program again with new arguments, polls it until it ends or the time limit
 * passes, and sorts the ending into timed out, crashed or exited. Each platform has its own
 * runSelf, and both fill the same ChildResult; when the start fails, only whyNotStarted is set.
 * The sorting relies on the child having called endOnCrash, so that a fault ends it with a signal
 * or an exception code instead of a dialog or a failed test. temporaryFile gives parent and child
 * a file name to exchange results through.
 */
#include "tools/dravel-host/child.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char **environ;
#endif

namespace host_tool {
namespace {

using Clock = std::chrono::steady_clock;

int64_t since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

#ifdef _WIN32
// One argument as the C runtime's command-line parser reads it back.
std::string quoted(const std::string &argument) {
    // An empty argument needs the quotes too, or it would vanish from the command line and shift
    // those after it.
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special only before a quote: there the run is doubled and one more
        // escapes the quote, so one backslash and a quote become three backslashes and a quote.
        // Before any other character the run is copied as it is.
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    // The closing quote follows, so a trailing run is doubled; otherwise its last backslash would
    // escape that quote and the next argument would run into this one.
    out.append(backslashes * 2, '\\');
    return out + "\"";
}
// No debugger and no message box: the process ends with the exception's code, which the parent
// reads as a crash.
LONG WINAPI endOnException(EXCEPTION_POINTERS *info) {
    TerminateProcess(GetCurrentProcess(), info->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}
#endif

// The pause between two looks at the child, and so roughly the interval at which tick runs.
constexpr auto kPoll = std::chrono::milliseconds(5);

}  // namespace

void endOnCrash() {
#ifdef _WIN32
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(endOnException);
#endif
    // A crash must end the child, not become a failed test that hides it.
    GTEST_FLAG_SET(catch_exceptions, false);
}

// Cuts the signal's name out of the text runSelf builds: in "signal 11 (SIGSEGV)" the bracket is
// at 10 and its partner at 18, which leaves the 7 characters "SIGSEGV". Text without "(SIG", such
// as an exception code, comes back whole.
std::string crashName(const std::string &crash) {
    const size_t open = crash.find("(SIG");
    if (open == std::string::npos) return crash;
    return crash.substr(open + 1, crash.find(')', open) - open - 1);
}

// The process id keeps processes apart and the counter keeps calls apart. Only the name is made,
// not the file; without a temporary folder it lies in the current one.
std::string temporaryFile(const std::string &stem) {
    static int counter = 0;
    std::error_code error;
    std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (error) folder = ".";
#ifdef _WIN32
    unsigned long pid = GetCurrentProcessId();
#else
    unsigned long pid = static_cast<unsigned long>(getpid());
#endif
    return (folder / (stem + "-" + std::to_string(pid) + "-" + std::to_string(++counter) + ".txt"))
        .string();
}

#ifdef _WIN32

ChildResult runSelf(const std::vector<std::string> &arguments, double timeLimitSeconds,
                    const std::function<void()> &tick) {
    ChildResult result;
    char program[MAX_PATH];
    if (!GetModuleFileNameA(nullptr, program, sizeof program)) {
        result.whyNotStarted = "cannot find this program's file";
        return result;
    }
    std::string line = quoted(program);
    for (const std::string &a : arguments) line += " " + quoted(a);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    const auto start = Clock::now();
    if (!CreateProcessA(program, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
        result.whyNotStarted = "CreateProcess failed with error " + std::to_string(GetLastError());
        return result;
    }
    result.started = true;
    CloseHandle(process.hThread);
    const auto deadline = start + std::chrono::duration<double>(timeLimitSeconds);
    DWORD waited = WAIT_TIMEOUT;
    // A child that ends during the last wait counts as ended, even if the deadline passed
    // meanwhile. tick runs on this thread, so a slow one delays both checks.
    while (waited == WAIT_TIMEOUT && Clock::now() < deadline) {
        waited = WaitForSingleObject(process.hProcess, static_cast<DWORD>(kPoll.count()));
        if (tick) tick();
    }
    if (waited == WAIT_TIMEOUT) {
        TerminateProcess(process.hProcess, 1);
        // Termination is only requested above; this wait makes sure the child is gone before the
        // caller reads what it left behind.
        WaitForSingleObject(process.hProcess, INFINITE);
        result.timedOut = true;
    } else {
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        // An unhandled exception ends a process with its exception code, e.g. 0xC0000005.
        if (code >= 0xC0000000u) {
            result.crashed = true;
            char text[48];
            snprintf(text, sizeof text, "exception 0x%08lX", static_cast<unsigned long>(code));
            result.crash = text;
        } else {
            result.exited = true;
            result.code = static_cast<int>(code);
        }
    }
    CloseHandle(process.hProcess);
    result.milliseconds = since(start);
    return result;
}

#else

ChildResult runSelf(const std::vector<std::string> &arguments, double timeLimitSeconds,
                    const std::function<void()> &tick) {
    ChildResult result;
    const std::string program = "/proc/self/exe";
    std::vector<std::string> all{program};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    // The pointers refer to the strings in all, which must not change or move until the spawn is
    // done.
    for (std::string &a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const auto start = Clock::now();
    // Returns the error number itself rather than setting errno. Without file actions the child
    // inherits the standard streams.
    int error = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (error != 0) {
        result.whyNotStarted = std::string("posix_spawn failed: ") + strerror(error);
        return result;
    }
    result.started = true;
    const auto deadline = start + std::chrono::duration<double>(timeLimitSeconds);
    int status = 0;
    for (;;) {
        // Returns 0 while the child runs. Asking before looking at the deadline lets a child that
        // has just ended count as ended, not as timed out.
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) break;
        if (Clock::now() >= deadline) {
            kill(pid, SIGKILL);
            // Collects the killed child, which would otherwise stay behind as a zombie.
            waitpid(pid, &status, 0);
            result.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(kPoll);
        if (tick) tick();
    }
    if (!result.timedOut) {
        if (WIFSIGNALED(status)) {
            result.crashed = true;
            const int signal = WTERMSIG(status);
            // Yields the name without its prefix, "SEGV" for 11, or null for a signal it does not
            // know; crashName depends on the "(SIG" put in front here.
            const char *name = sigabbrev_np(signal);
            result.crash = "signal " + std::to_string(signal) +
                           (name ? std::string(" (SIG") + name + ")" : "");
        } else {
            result.exited = true;
            result.code = WEXITSTATUS(status);
        }
    }
    result.milliseconds = since(start);
    return result;
}

#endif

}  // namespace host_tool
