/*
 * Runs one GoogleTest suite, or only tries to load a module, and records the outcome as tagged
 * text lines in a report file that is later parsed back into a struct. The writers and
 * readGroupReport share nothing but that file, so a tag, tab or field order changed on one side
 * must change on the other. Suite names from checkGroups are what runGroupInChild takes as its
 * group. A run changes process-wide state (settings, test filter, listeners), so it suits a
 * process that runs one group and ends.
 */
#include "tools/dravel-host/groups.h"

#include <stdio.h>
#include <stdlib.h>

#include <fstream>

#include <gtest/gtest.h>

#include "conformance/conformance.h"
#include "standin/module_file.h"
#include "tools/dravel-host/child.h"
#include "tools/sessions/settings.h"

namespace host_tool {
namespace {

inline constexpr char kBareFailure[] = "Failed\n";

std::string testName(const testing::TestInfo &test) {
    return std::string(test.test_suite_name()) + "." + test.name();
}

// Writes each event as it happens and flushes it, so that the lines before a crash survive.
class ReportWriter : public testing::EmptyTestEventListener {
public:
    // The file is borrowed: runGroupInChild opens and closes it.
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
        // sizeof counts the terminating zero, hence the minus 1: seven characters go, and
        // "Failed\nbad sum" becomes "bad sum".
        if (message.rfind(kBareFailure, 0) == 0)
            message.erase(0, sizeof kBareFailure - 1);  // ADD_FAILURE's own word
        line("failure " + current_ + "\t" + reportText(where + message));
    }

    void OnTestEnd(const testing::TestInfo &test) override {
        const testing::TestResult &result = *test.result();
        // Notes carry only the property's value; its key is dropped.
        for (int p = 0; p < result.test_property_count(); ++p)
            line("note " + testName(test) + "\t" + reportText(result.GetTestProperty(p).value()));
        // A skipped test has not failed, so it is written, and later counted, as passed.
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

}  // namespace

std::vector<std::string> checkGroups() {
    std::vector<std::string> names;
    const testing::UnitTest &all = *testing::UnitTest::GetInstance();
    for (int s = 0; s < all.total_test_suite_count(); ++s)
        names.push_back(all.GetTestSuite(s)->name());
    return names;
}

// Returns 2 when the report cannot be opened, otherwise what RUN_ALL_TESTS gives: 0 if all passed,
// 1 if not.
int runGroupInChild(const std::string &group, const GroupRun &run, const std::string &reportPath) {
    FILE *report = fopen(reportPath.c_str(), "w");
    if (!report) {
        fprintf(stderr, "dravel-host: cannot write the group report %s\n", reportPath.c_str());
        return 2;
    }
    reportCrashesTo(report);
    endOnCrash();
    conformance::setModulePath(run.modulePath);
    sessions::Settings &settings = sessions::settings();
    settings.modulePath = run.modulePath;
    settings.seed = run.seed;
    settings.events = run.events;
    settings.failurePath = run.failurePath;
    // Zero or less keeps the value already in the settings.
    if (run.shrinkSeconds > 0) settings.shrinkSeconds = run.shrinkSeconds;
    // The group is captured by copy because the settings keep this function after the call
    // returns.
    settings.progress = [group](const std::string &text) {
        fprintf(stderr, "           %s: %s\n", group.c_str(), text.c_str());
    };

    // The dot ends the suite's name: "Map.*" runs Map.Insert but not MapView.Insert.
    GTEST_FLAG_SET(filter, group + ".*");
    testing::TestEventListeners &listeners = testing::UnitTest::GetInstance()->listeners();
    // Release hands ownership back, so the default printer is deleted here. The list owns the
    // appended writer and keeps it after the report is closed, so no further tests may run in this
    // process.
    delete listeners.Release(listeners.default_result_printer());
    listeners.Append(new ReportWriter(report));
    int status = RUN_ALL_TESTS();
    // Detached before fclose, so that a late crash is not reported to a closed file.
    reportCrashesTo(nullptr);
    fclose(report);
    return status;
}

// The module is loaded before the report is opened, so a crash while loading writes no load line.
// Returns 0 if it loaded, 1 if not, 2 without a report.
int probeModuleInChild(const std::string &modulePath, const std::string &reportPath) {
    endOnCrash();
    standin::ModuleFile module(modulePath);
    FILE *report = fopen(reportPath.c_str(), "w");
    if (!report) return 2;
    if (module.ok())
        fprintf(report, "load ok\n");
    else
        fprintf(report, "load failed %s\t%s\n", module.status().step.c_str(),
                reportText(module.status().message).c_str());
    fclose(report);
    return module.ok() ? 0 : 1;
}

// An unreadable file yields a report with nothing filled in. After a test that never ended,
// running still names it, since only an end line clears it.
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
                        text = tab == std::string::npos ? "" : fromReportText(body.substr(tab + 1));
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
            // For "a\t1f\tb" the tabs are at 1 and 4, so the offset is hex 1f, 31. With no tab at
            // all, tab + 1 wraps to 0, the second search fails too and the line is skipped.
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
            report.loadMessage =
                tab == std::string::npos ? "" : fromReportText(body.substr(tab + 1));
        }
    }
    return report;
}

}  // namespace host_tool
