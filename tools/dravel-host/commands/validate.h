// `dravel-host validate`: every check group against a module file, each in a child process, with
// a report on the terminal and, if asked, one JSON record per group.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace host_tool {

// A group left out of the run, with the reason the user gave; reported as skipped.
struct Exclusion {
    std::string group;
    std::string reason;
};

struct ValidateOptions {
    std::string modulePath;
    bool seedGiven = false;
    uint64_t seed = 0;
    int64_t events = 0;
    std::string jsonPath;             // "" for none
    std::vector<std::string> groups;  // only these; empty for all
    double timeoutSeconds = 0;        // 0: each group's own limit
    std::vector<Exclusion> excluded;
    int repeat = 1;           // rounds of every group, each with a seed of its own
    int jobs = 0;             // groups run at once; 0: one per processor
    std::string junitPath;    // "" for none
    std::string failurePath;  // "": dravel-failure-SEED.json beside the JSON report, or here
};

// The exit status: 0 when every group passed, 1 when any did not; the last line printed says
// which ("validate: PASSED N groups" or "validate: FAILED K of N groups: NAMES"). InputError for
// a module that is missing or does not load, an unknown group, or a report that cannot be
// written.
int validate(const ValidateOptions &options);

// The groups, one a line, for `dravel-host list-groups`.
void listGroups();

}  // namespace host_tool
