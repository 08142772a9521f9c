#include "tools/dravel-host/groups.h"

#include <stdio.h>
#include <stdlib.h>

#include <fstream>

#include <gtest/gtest.h>

#include "conformance/conformance.h"
#include "standin/module_file.h"
#include "tools/sessions/settings.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#include <execinfo.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>
#endif

namespace host_tool {
namespace {

inline constexpr char kBareFailure[] = "Failed\n";

std::string escaped(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            continue;
        else
            out += c;
    }
    return out;
}

std::string unescaped(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            out += text[i + 1] == 'n' ? '\n' : text[i + 1];
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string testName(const testing::TestInfo &test) {
    return std::string(test.test_suite_name()) + "." + test.name();
}

// Writes each event as it happens and flushes it, so that the lines before a crash survive.
class ReportWriter : public testing::EmptyTestEventListener {
public:
    explicit ReportWriter(FILE *file) : file_(file) {}

    void OnTestStart(const testing::TestInfo &test) override {
        current_ = testName(test);
        line("start " + current_);
    }

    // GoogleTest holds its lock while it reports a result: the test's name is kept from its
    // start rather than asked for here.
    void OnTestPartResult(const testing::TestPartResult &result) override {
        if (!result.failed()) return;
        std::string where = result.file_name() ? std::string(result.file_name()) + ":" +
                                                     std::to_string(result.line_number()) + ": "
                                               : "";
        std::string message = result.message();
        if (message.rfind(kBareFailure, 0) == 0)
            message.erase(0, sizeof kBareFailure - 1);  // ADD_FAILURE's own word
        line("failure " + current_ + "\t" + escaped(where + message));
    }

    void OnTestEnd(const testing::TestInfo &test) override {
        const testing::TestResult &result = *test.result();
        for (int p = 0; p < result.test_property_count(); ++p)
            line("note " + testName(test) + "\t" + escaped(result.GetTestProperty(p).value()));
        line("end " + testName(test) + (result.Failed() ? " failed " : " passed ") +
             std::to_string(result.elapsed_time()));
    }

    void OnTestProgramEnd(const testing::UnitTest &) override { line("done"); }

private:
    void line(const std::string &text) {
        fprintf(file_, "%s\n", text.c_str());
        fflush(file_);
    }
    FILE *file_;
    std::string current_ = "(no test)";
};

// Where a crash is written: the report, open for the whole run of the group.
FILE *gReport = nullptr;

#ifdef _WIN32
// No debugger and no message box: the exception and its address go into the report, and the
// process ends with the exception's code, which the parent reads as a crash.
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
        fprintf(gReport, "crash exception 0x%08lX at address %p", e.ExceptionCode,
                e.ExceptionAddress);
        if (e.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && e.NumberParameters >= 2)
            fprintf(gReport, ", %s address 0x%llx",
                    e.ExceptionInformation[0] == 1   ? "writing"
                    : e.ExceptionInformation[0] == 8 ? "executing"
                                                     : "reading",
                    static_cast<unsigned long long>(e.ExceptionInformation[1]));
        const uintptr_t at = reinterpret_cast<uintptr_t>(e.ExceptionAddress);
        if (base)
            fprintf(gReport, ", in %s at offset 0x%llx", module,
                    static_cast<unsigned long long>(at - base));
        fprintf(gReport, "\n");
        fflush(gReport);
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

// On its own stack, so that a stack overflow is reported too. The report is written with plain
// writes; dladdr and snprintf are not promised safe here, but the process is ending anyway and
// the parent sees the signal whatever this manages to write.
void onCrash(int signal, siginfo_t *info, void *) {
    const int fd = gReport ? fileno(gReport) : -1;
    if (fd >= 0) {
        char line[512];
        const char *name = sigabbrev_np(signal);
        int n = snprintf(line, sizeof line, "crash signal %d (SIG%s) at address 0x%llx\n", signal,
                         name ? name : "?",
                         static_cast<unsigned long long>(
                             reinterpret_cast<uintptr_t>(info->si_addr)));
        writeAll(fd, line, static_cast<size_t>(n));
        void *frames[kMaxFrames];
        const int count = backtrace(frames, kMaxFrames);
        // The first frames are this handler and the kernel's return path into it.
        for (int f = kHandlerFrames; f < count; ++f) {
            Dl_info where{};
            if (!dladdr(frames[f], &where) || !where.dli_fname) continue;
            // A return address points after its call: step back into it for the name.
            const uintptr_t at =
                reinterpret_cast<uintptr_t>(frames[f]) - (f > kHandlerFrames ? 1 : 0);
            n = snprintf(line, sizeof line, "frame %s\t%llx\t%s\n", where.dli_fname,
                         static_cast<unsigned long long>(
                             at - reinterpret_cast<uintptr_t>(where.dli_fbase)),
                         where.dli_sname ? where.dli_sname : "");
            writeAll(fd, line, static_cast<size_t>(n < static_cast<int>(sizeof line)
                                                       ? n
                                                       : static_cast<int>(sizeof line) - 1));
        }
    }
    ::signal(signal, SIG_DFL);
    raise(signal);
}
#endif

void failHard() {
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

}  // namespace

std::vector<std::string> checkGroups() {
    std::vector<std::string> names;
    const testing::UnitTest &all = *testing::UnitTest::GetInstance();
    for (int s = 0; s < all.total_test_suite_count(); ++s)
        names.push_back(all.GetTestSuite(s)->name());
    return names;
}

int runGroupInChild(const std::string &group, const GroupRun &run, const std::string &reportPath) {
    FILE *report = fopen(reportPath.c_str(), "w");
    if (!report) {
        fprintf(stderr, "dravel-host: cannot write the group report %s\n", reportPath.c_str());
        return 2;
    }
    gReport = report;
    failHard();
    conformance::setModulePath(run.modulePath);
    sessions::Settings &settings = sessions::settings();
    settings.modulePath = run.modulePath;
    settings.seed = run.seed;
    settings.events = run.events;
    settings.failurePath = run.failurePath;
    if (run.shrinkSeconds > 0) settings.shrinkSeconds = run.shrinkSeconds;
    settings.progress = [group](const std::string &text) {
        fprintf(stderr, "           %s: %s\n", group.c_str(), text.c_str());
    };

    GTEST_FLAG_SET(filter, group + ".*");
    testing::TestEventListeners &listeners = testing::UnitTest::GetInstance()->listeners();
    delete listeners.Release(listeners.default_result_printer());
    listeners.Append(new ReportWriter(report));
    int status = RUN_ALL_TESTS();
    gReport = nullptr;
    fclose(report);
    return status;
}

int probeModuleInChild(const std::string &modulePath, const std::string &reportPath) {
    failHard();
    standin::ModuleFile module(modulePath);
    FILE *report = fopen(reportPath.c_str(), "w");
    if (!report) return 2;
    if (module.ok())
        fprintf(report, "load ok\n");
    else
        fprintf(report, "load failed %s\t%s\n", module.status().step.c_str(),
                escaped(module.status().message).c_str());
    fclose(report);
    return module.ok() ? 0 : 1;
}

GroupReport readGroupReport(const std::string &reportPath) {
    GroupReport report;
    std::ifstream in(reportPath);
    std::string line;
    auto rest = [&](size_t skip) { return line.substr(std::min(skip, line.size())); };
    while (std::getline(in, line)) {
        if (line.rfind("start ", 0) == 0) {
            ++report.testsStarted;
            report.running = rest(6);
        } else if (line.rfind("failure ", 0) == 0 || line.rfind("note ", 0) == 0) {
            const bool failure = line[0] == 'f';
            std::string body = rest(failure ? 8 : 5);
            size_t tab = body.find('\t');
            std::string test = body.substr(0, tab),
                        text = tab == std::string::npos ? "" : unescaped(body.substr(tab + 1));
            (failure ? report.failures : report.notes)
                .push_back(failure ? test + ": " + text : text);
        } else if (line.rfind("end ", 0) == 0) {
            report.running.clear();
            if (line.find(" failed ") != std::string::npos)
                ++report.testsFailed;
            else
                ++report.testsPassed;
        } else if (line == "done") {
            report.done = true;
        } else if (line.rfind("crash ", 0) == 0) {
            report.crash = rest(6);
        } else if (line.rfind("frame ", 0) == 0) {
            std::string body = rest(6);
            size_t tab = body.find('\t'), second = body.find('\t', tab + 1);
            if (second == std::string::npos) continue;
            GroupReport::Frame frame{body.substr(0, tab), body.substr(second + 1)};
            frame.offset = strtoull(body.substr(tab + 1, second - tab - 1).c_str(), nullptr, 16);
            report.frames.push_back(frame);
        } else if (line == "load ok") {
            report.loadOk = true;
        } else if (line.rfind("load failed ", 0) == 0) {
            std::string body = rest(12);
            size_t tab = body.find('\t');
            report.loadStep = body.substr(0, tab);
            report.loadMessage = tab == std::string::npos ? "" : unescaped(body.substr(tab + 1));
        }
    }
    return report;
}

}  // namespace host_tool
