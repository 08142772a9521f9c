/*
 * Runs one GoogleTest suite inside a child process and writes its events to a report, and on the
 * parent's side folds such a report back into a GroupReport. runGroupInChild opens the report
 * first, then hands the run's settings to the tests and swaps GoogleTest's printer for
 * GroupEvents. That listener holds a reference to the ReportWriter, so it has to be gone before
 * the writer is. readGroupReport passes the events to GroupReport::read, which adds them up.
 */
#include "tools/dravel-host/commands/groups.h"

#include <stdio.h>

#include <gtest/gtest.h>

#include "conformance/conformance.h"
#include "standin/module_file.h"
#include "tools/dravel-host/files/files.h"
#include "tools/dravel-host/process/child.h"
#include "tools/dravel-host/process/child_report.h"
#include "tools/sessions/settings.h"

namespace host_tool {
namespace {

inline constexpr char kBareFailure[] = "Failed\n";

std::string testName(const testing::TestInfo &test) {
    return std::string(test.test_suite_name()) + "." + test.name();
}

// Writes each event as it happens; the writer flushes it, so that the lines before a crash survive.
class GroupEvents : public testing::EmptyTestEventListener {
public:
    explicit GroupEvents(ReportWriter &report) : report_(report) {}

    void OnTestStart(const testing::TestInfo &test) override {
        // Kept for the failures that follow, since a part result carries no test name.
        current_ = testName(test);
        report_.write(Event::start, {{"test", current_}});
    }

    // GoogleTest holds its lock while it reports a result: the test's name is kept from its
    // start rather than asked for here.
    void OnTestPartResult(const testing::TestPartResult &result) override {
        // Part results also come for successes and skips, which are not reported.
        if (!result.failed()) return;
        std::string where = result.file_name() ? std::string(result.file_name()) + ":" +
                                                     std::to_string(result.line_number()) + ": "
                                               : "";
        std::string message = result.message();
        // rfind from position 0 matches at the start alone, so "Failed\nbad mesh" becomes "bad
        // mesh": sizeof is 8 with the terminating zero, and 7 characters go.
        if (message.rfind(kBareFailure, 0) == 0)
            message.erase(0, sizeof kBareFailure - 1);  // ADD_FAILURE's own word
        report_.write(Event::failure, {{"test", current_}, {"text", textField(where + message)}});
    }

    void OnTestEnd(const testing::TestInfo &test) override {
        const testing::TestResult &result = *test.result();
        for (int p = 0; p < result.test_property_count(); ++p)
            report_.write(Event::note, {{"text", textField(result.GetTestProperty(p).value())}});
        // A skipped test has no failed part, so it goes out as passed.
        report_.write(Event::end, {{"test", testName(test)},
                                   {"passed", !result.Failed()},
                                   {"ms", result.elapsed_time()}});
    }

    // A report without this event comes from a child that ended early.
    void OnTestProgramEnd(const testing::UnitTest &) override { report_.write(Event::done); }

private:
    ReportWriter &report_;
    // Stands in for a failure reported before the first test has started, as in a suite's set-up.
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

// Returns 2 when the report cannot be opened, before any test runs, and otherwise what
// RUN_ALL_TESTS returns.
int runGroupInChild(const std::string &group, const GroupRun &run, const std::string &reportPath) {
    ReportWriter report(reportPath);
    if (!report.ok()) {
        fprintf(stderr, "dravel-host: cannot write the group report %s\n", reportPath.c_str());
        return 2;
    }
    reportCrashesTo(report.file());
    endOnCrash();
    conformance::setModulePath(run.modulePath);
    sessions::Settings &settings = sessions::settings();
    settings.modulePath = run.modulePath;
    settings.seed = run.seed;
    settings.events = run.events;
    settings.failurePath = run.failurePath;
    // Zero means that no limit was given: the settings keep their own.
    if (run.shrinkSeconds > 0) settings.shrinkSeconds = run.shrinkSeconds;
    settings.progress = [group](const std::string &text) {
        fprintf(stderr, "           %s: %s\n", group.c_str(), text.c_str());
    };

    // The dot ends the suite's name: "Mesh.*" does not also run a suite called MeshExport.
    GTEST_FLAG_SET(filter, group + ".*");
    testing::TestEventListeners &listeners = testing::UnitTest::GetInstance()->listeners();
    // Release gives the printer back to the caller, who must delete it.
    delete listeners.Release(listeners.default_result_printer());
    GroupEvents *events = new GroupEvents(report);
    listeners.Append(events);
    int status = RUN_ALL_TESTS();
    // Append made GoogleTest the owner. The listener is taken back here because report, which it
    // refers to, dies when this function returns.
    delete listeners.Release(events);
    // Withdrawn while the report's file is still there.
    reportCrashesTo(nullptr);
    return status;
}

// Returns 0 for a module that loaded, 1 for one that did not, 2 when the report cannot be written.
int probeModuleInChild(const std::string &modulePath, const std::string &reportPath) {
    endOnCrash();
    standin::ModuleFile module(modulePath);
    ReportWriter report(reportPath);
    if (!report.ok()) return 2;
    if (!module.ok()) {
        report.write(Event::error,
                     {{"text", textField(notLoadable(modulePath, module.status()).what())}});
        return 1;
    }
    report.write(Event::done);
    return 0;
}

// An absent field takes its default. After start A, end A, start B, testsStarted is 2, passed and
// failed add up to 1, and running is "B".
void GroupReport::read(Event event, const nlohmann::json &fields) {
    const std::string text = textOf(fields.value("text", nlohmann::json()));
    switch (event) {
    case Event::start:
        ++testsStarted;
        running = fields.value("test", "");
        break;
    case Event::failure: failures.push_back(fields.value("test", "") + ": " + text); break;
    case Event::note: notes.push_back(text); break;
    case Event::end:
        running.clear();
        // The condition picks which counter to raise; an end event without "passed" counts as a
        // failure.
        ++(fields.value("passed", false) ? testsPassed : testsFailed);
        break;
    case Event::error: error = text; break;
    case Event::crash: crash = fields.value("what", ""); break;
    case Event::frame:
        frames.push_back({fields.value("file", ""), fields.value("name", ""),
                          fields.value("offset", uint64_t{0})});
        break;
    case Event::done: done = true; break;
    default: break;
    }
}

GroupReport readGroupReport(const std::string &reportPath) {
    GroupReport report;
    readReport(reportPath,
               [&](Event event, const nlohmann::json &fields) { report.read(event, fields); });
    return report;
}

}  // namespace host_tool
