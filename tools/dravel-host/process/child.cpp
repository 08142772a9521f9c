#include "tools/dravel-host/process/child.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "tools/dravel-host/files/files.h"
#include "tools/dravel-host/process/child_report.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <io.h>
#else
#include <dlfcn.h>
#include <execinfo.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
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
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}
#endif

constexpr auto kPoll = std::chrono::milliseconds(5);

// A time limit that leaves out the time between two polls at which uncounted says true.
class Deadline {
public:
    Deadline(Clock::time_point start, double seconds, const std::function<bool()> &uncounted)
        : end_(start +
               std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds))),
          last_(start), uncounted_(uncounted) {}
    bool passed() {
        const Clock::time_point now = Clock::now();
        if (uncounted_ && uncounted_()) end_ += now - last_;
        last_ = now;
        return now >= end_;
    }

private:
    Clock::time_point end_, last_;
    const std::function<bool()> &uncounted_;
};

// The variable by which a child knows its parent: the parent's process number.
inline constexpr char kParentVariable[] = "DRAVEL_HOST_PARENT";

volatile std::sig_atomic_t gInterruption = 0;

unsigned long thisProcess() {
#ifdef _WIN32
    return GetCurrentProcessId();
#else
    return static_cast<unsigned long>(getpid());
#endif
}

// Set once, before the first child starts, and inherited by every child.
void tellChildrenTheirParent() {
    static std::once_flag once;
    std::call_once(once, [] {
        const std::string pid = std::to_string(thisProcess());
#ifdef _WIN32
        SetEnvironmentVariableA(kParentVariable, pid.c_str());
#else
        setenv(kParentVariable, pid.c_str(), 1);
#endif
    });
}

// Whether a process of that number runs (under Windows, has not ended).
bool running(unsigned long pid) {
#ifdef _WIN32
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process) return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    const bool alive = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return alive;
#else
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
#endif
}

// Report files of this program (STEM-PID-N.txt) whose process has ended.
void removeLeftReports(const std::filesystem::path &folder) {
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        // Any name may be there, also one the narrow code page cannot spell.
        const std::string name = textOf(it->path().filename());
        if (name.rfind("dravel-host-", 0) != 0 || name.size() < 4 ||
            name.compare(name.size() - 4, 4, ".txt") != 0)
            continue;
        const size_t last = name.rfind('-');
        const size_t before =
            last == std::string::npos || last == 0 ? std::string::npos : name.rfind('-', last - 1);
        if (before == std::string::npos) continue;
        const std::string digits = name.substr(before + 1, last - before - 1);
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos ||
            digits.size() > 9)
            continue;
        const unsigned long pid = std::stoul(digits);
        if (pid != thisProcess() && !running(pid)) {
            std::error_code ignored;
            std::filesystem::remove(it->path(), ignored);
        }
    }
}

// Where a crash is written: the report of the group that runs, if any.
FILE *gReport = nullptr;

// One line of the report built in a fixed buffer, with no allocation: the crash handlers'.
class CrashLine {
public:
    explicit CrashLine(Event event) {
        raw("{\"event\":");
        quoted(eventWord(event));
    }
    void field(const char *key, const char *text) {
        raw(",");
        quoted(key);
        raw(":");
        quoted(text);
    }
    void field(const char *key, unsigned long long number) {
        char digits[24];
        snprintf(digits, sizeof digits, "%llu", number);
        raw(",");
        quoted(key);
        raw(":");
        raw(digits);
    }
    // Ends the line and writes it whole to the report.
    void write(int fd);

private:
    void put(char c) {
        if (length_ + 3 < sizeof text_) text_[length_++] = c;  // room kept for the end
    }
    void raw(const char *text) {
        while (*text) put(*text++);
    }
    void quoted(const char *text) {
        put('"');
        for (; *text; ++text) {
            if (*text == '"' || *text == '\\') put('\\');
            put(static_cast<unsigned char>(*text) < 0x20 ? ' ' : *text);
        }
        put('"');
    }
    char text_[1024];
    size_t length_ = 0;
};

#ifdef _WIN32
// No debugger and no message box: the exception and its address go into the report, and the
// process ends with the exception's code, which the parent reads as a crash.
void CrashLine::write(int fd) {
    raw("}");
    text_[length_++] = '\n';
    ::_write(fd, text_, static_cast<unsigned>(length_));
}

LONG WINAPI endOnException(EXCEPTION_POINTERS *info) {
    const EXCEPTION_RECORD &e = *info->ExceptionRecord;
    if (gReport) {
        char module[MAX_PATH] = "";
        HMODULE owner = nullptr;
        uintptr_t base = 0;
        if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                   GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                               static_cast<LPCSTR>(e.ExceptionAddress), &owner) &&
            GetModuleFileNameA(owner, module, sizeof module))
            base = reinterpret_cast<uintptr_t>(owner);
        const uintptr_t at = reinterpret_cast<uintptr_t>(e.ExceptionAddress);
        char what[MAX_PATH + 160];
        int n = snprintf(what, sizeof what, "exception 0x%08lX at address 0x%llx", e.ExceptionCode,
                         static_cast<unsigned long long>(at));
        if (e.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && e.NumberParameters >= 2)
            n += snprintf(what + n, sizeof what - n, ", %s address 0x%llx",
                          e.ExceptionInformation[0] == 1   ? "writing"
                          : e.ExceptionInformation[0] == 8 ? "executing"
                                                           : "reading",
                          static_cast<unsigned long long>(e.ExceptionInformation[1]));
        if (base)
            snprintf(what + n, sizeof what - n, ", in %s at offset 0x%llx", module,
                     static_cast<unsigned long long>(at - base));
        CrashLine line(Event::crash);
        line.field("what", what);
        line.write(_fileno(gReport));
    }
    TerminateProcess(GetCurrentProcess(), e.ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}
#else
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kMaxFrames = 64;
constexpr int kHandlerFrames = 2;
alignas(16) char gCrashStack[64 * 1024];

void writeAll(int fd, const char *text, size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, text, length);
        if (n <= 0) return;
        text += n;
        length -= static_cast<size_t>(n);
    }
}

void CrashLine::write(int fd) {
    raw("}");
    text_[length_++] = '\n';
    writeAll(fd, text_, length_);
}

// On its own stack, so that a stack overflow is reported too. The report is written with plain
// writes; dladdr and snprintf are not promised safe here, but the process is ending anyway and
// the parent sees the signal whatever this manages to write.
void onCrash(int signal, siginfo_t *info, void *) {
    const int fd = gReport ? fileno(gReport) : -1;
    if (fd >= 0) {
        char what[128];
        const char *name = sigabbrev_np(signal);
        snprintf(what, sizeof what, "signal %d (SIG%s) at address 0x%llx", signal,
                 name ? name : "?",
                 static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(info->si_addr)));
        CrashLine crash(Event::crash);
        crash.field("what", what);
        crash.write(fd);
        void *frames[kMaxFrames];
        const int count = backtrace(frames, kMaxFrames);
        // The first frames are this handler and the kernel's return path into it.
        for (int f = kHandlerFrames; f < count; ++f) {
            Dl_info where{};
            if (!dladdr(frames[f], &where) || !where.dli_fname) continue;
            // A return address points after its call: step back into it for the name.
            const uintptr_t at =
                reinterpret_cast<uintptr_t>(frames[f]) - (f > kHandlerFrames ? 1 : 0);
            CrashLine frame(Event::frame);
            frame.field("file", where.dli_fname);
            frame.field("offset", at - reinterpret_cast<uintptr_t>(where.dli_fbase));
            frame.field("name", where.dli_sname ? where.dli_sname : "");
            frame.write(fd);
        }
    }
    ::signal(signal, SIG_DFL);
    raise(signal);
}
#endif

}  // namespace

void reportCrashesTo(FILE *report) { gReport = report; }

int interruption() { return gInterruption; }

#ifdef _WIN32

namespace {
BOOL WINAPI onConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    gInterruption = event == CTRL_C_EVENT ? SIGINT : SIGTERM;
    return TRUE;
}

DWORD WINAPI waitForParent(void *parent) {
    WaitForSingleObject(static_cast<HANDLE>(parent), INFINITE);
    TerminateProcess(GetCurrentProcess(), 1);
    return 0;
}

// Every child is put in this job; when the parent ends, however, its handle closes and the
// system ends every process in the job.
HANDLE childrenJob() {
    static HANDLE job = [] {
        HANDLE made = CreateJobObjectA(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (made && !SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits,
                                             sizeof limits)) {
            CloseHandle(made);
            made = nullptr;
        }
        return made;
    }();
    return job;
}
}  // namespace

void stopOnInterrupt() { SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

void endIfInterrupted() {
    if (gInterruption) ExitProcess(gInterruption == SIGINT ? 0xC000013A : 1);
}

void endWithParent() {
    const char *parent = getenv(kParentVariable);
    if (!parent) return;
    HANDLE process =
        OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(strtoul(parent, nullptr, 10)));
    if (!process) TerminateProcess(GetCurrentProcess(), 1);  // ended already
    // The job ends this process with the parent; where jobs do not nest, this thread does.
    HANDLE watcher = CreateThread(nullptr, 0, waitForParent, process, 0, nullptr);
    if (watcher) CloseHandle(watcher);
}

#else

namespace {
void onInterrupt(int signal) { gInterruption = signal; }
}  // namespace

void stopOnInterrupt() {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM}) sigaction(signal, &action, nullptr);
}

void endIfInterrupted() {
    const int signal = gInterruption;
    if (!signal) return;
    ::signal(signal, SIG_DFL);
    raise(signal);
}

void endWithParent() {
    const char *parent = getenv(kParentVariable);
    if (!parent) return;
    // The death signal comes when the thread that started this child ends: runSelf waits on the
    // thread that started it, so that is the parent's end or the child's own.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (std::to_string(getppid()) != parent) _exit(1);  // the parent ended before the line above
}

#endif

void endOnCrash() {
#ifdef _WIN32
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(endOnException);
#else
    // backtrace loads the unwinder on its first call: that is done here, not in the handler.
    void *frame;
    backtrace(&frame, 1);
    stack_t stack{};
    stack.ss_sp = gCrashStack;
    stack.ss_size = sizeof gCrashStack;
    sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_sigaction = onCrash;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int signal : kCrashSignals) sigaction(signal, &action, nullptr);
#endif
    // A crash must end the child, not become a failed test that hides it.
    GTEST_FLAG_SET(catch_exceptions, false);
}

std::string crashName(const std::string &crash) {
    const size_t open = crash.find("(SIG");
    if (open != std::string::npos) return crash.substr(open + 1, crash.find(')', open) - open - 1);
    // The Windows exceptions a module's fault ends in most often, by name.
    static const std::pair<const char *, const char *> kExceptions[] = {
        {"0xC0000005", "access violation"},         {"0xC00000FD", "stack overflow"},
        {"0xC0000094", "integer division by zero"}, {"0xC000001D", "illegal instruction"},
        {"0xC0000409", "stack buffer overrun"},
    };
    for (const auto &[code, name] : kExceptions)
        if (crash.find(code) != std::string::npos) return std::string(name) + ", " + crash;
    return crash;
}

std::string temporaryFile(const std::string &stem) {
    static std::atomic<int> counter{0};
    std::error_code error;
    std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (error) folder = ".";
    static std::once_flag swept;
    std::call_once(swept, [&] { removeLeftReports(folder); });
    const unsigned long pid = thisProcess();
    return textOf(folder /
                  (stem + "-" + std::to_string(pid) + "-" + std::to_string(++counter) + ".txt"));
}

#ifdef _WIN32

ChildResult runSelf(const std::vector<std::string> &arguments, double timeLimitSeconds,
                    const std::function<void()> &tick, const std::function<bool()> &uncounted) {
    ChildResult result;
    char program[MAX_PATH];
    if (!GetModuleFileNameA(nullptr, program, sizeof program)) {
        result.whyNotStarted = "cannot find this program's file";
        return result;
    }
    std::string line = quoted(program);
    for (const std::string &a : arguments) line.append(" ").append(quoted(a));
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    if (gInterruption) {
        result.interrupted = true;
        result.whyNotStarted = "interrupted";
        return result;
    }
    tellChildrenTheirParent();
    const auto start = Clock::now();
    // Suspended until it is in the job, so that nothing it starts escapes the job.
    if (!CreateProcessA(program, line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                        nullptr, &startup, &process)) {
        result.whyNotStarted = "CreateProcess failed with error " + std::to_string(GetLastError());
        return result;
    }
    if (HANDLE job = childrenJob()) AssignProcessToJobObject(job, process.hProcess);
    ResumeThread(process.hThread);
    result.started = true;
    CloseHandle(process.hThread);
    Deadline deadline(start, timeLimitSeconds, uncounted);
    DWORD waited = WAIT_TIMEOUT;
    while (waited == WAIT_TIMEOUT && !deadline.passed() && !gInterruption) {
        waited = WaitForSingleObject(process.hProcess, static_cast<DWORD>(kPoll.count()));
        if (tick) tick();
    }
    if (waited == WAIT_TIMEOUT) {
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, INFINITE);
        (gInterruption ? result.interrupted : result.timedOut) = true;
    } else if (gInterruption) {
        result.interrupted = true;  // Ctrl-C reaches the child too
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
                    const std::function<void()> &tick, const std::function<bool()> &uncounted) {
    ChildResult result;
    const std::string program = "/proc/self/exe";
    std::vector<std::string> all{program};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (std::string &a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (gInterruption) {
        result.interrupted = true;
        result.whyNotStarted = "interrupted";
        return result;
    }
    tellChildrenTheirParent();
    const auto start = Clock::now();
    int error = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (error != 0) {
        result.whyNotStarted = std::string("posix_spawn failed: ") + strerror(error);
        return result;
    }
    result.started = true;
    Deadline deadline(start, timeLimitSeconds, uncounted);
    int status = 0;
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) {
            // Whatever the child did is lost (SIGCHLD ignored, say): never taken for a clean exit.
            const int why = errno;
            kill(pid, SIGKILL);
            result.crashed = true;
            result.crash = std::string("lost: waiting for it failed: ") + strerror(why);
            result.milliseconds = since(start);
            return result;
        }
        if (deadline.passed() || gInterruption) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            (gInterruption ? result.interrupted : result.timedOut) = true;
            break;
        }
        std::this_thread::sleep_for(kPoll);
        if (tick) tick();
    }
    // Ctrl-C reaches the child too, which may end by it before this process sees the signal.
    if (gInterruption) result.interrupted = true;
    if (!result.timedOut && !result.interrupted) {
        if (WIFSIGNALED(status)) {
            result.crashed = true;
            const int signal = WTERMSIG(status);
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
