// The check groups as `dravel-host validate` runs them: every GoogleTest suite linked into the
// program (the conformance groups, exports among them, and the random sessions) is one group, run
// in a child process of its own so that a crash or a hang fails that group alone.
//
// The parent starts `dravel-host --run-group NAME --module PATH --report FILE ...`; the child
// runs NAME.* and reports each test's start, failures, notes and end to FILE as it goes, and done
// once every test has ended (child_report.h), so that a crash still leaves what ran before it.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "tools/dravel-host/process/child_report.h"

namespace host_tool {

// The suites, in the order they were linked. testing::InitGoogleTest must have run.
std::vector<std::string> checkGroups();

struct GroupRun {
    std::string modulePath;
    uint64_t seed = 0;
    int64_t events = 0;
    std::string failurePath;  // where a failing random session is written, cut down
    double shrinkSeconds = 0;
};

// The child's side: runs one group, writes its report, returns the exit status (0 all passed).
int runGroupInChild(const std::string &group, const GroupRun &run, const std::string &reportPath);

// The child's side of the loading check that comes before any group: the module goes through
// the host's loading ladder; the report says done, or an error naming the step that failed.
int probeModuleInChild(const std::string &modulePath, const std::string &reportPath);

// What a child's report says, read by the parent.
struct GroupReport {
    int testsStarted = 0;
    int testsPassed = 0;
    int testsFailed = 0;
    std::string running;                // a test that started and never ended
    std::vector<std::string> failures;  // "TEST: message"
    std::vector<std::string> notes;
    bool done = false;
    std::string crash;  // the child's own word on a crash
    struct Frame {
        std::string file, name;
        uint64_t offset = 0;
    };
    std::vector<Frame> frames;
    std::string error;  // the loading check: why the module did not load

    void read(Event event, const nlohmann::json &fields);
};
GroupReport readGroupReport(const std::string &reportPath);

}  // namespace host_tool
