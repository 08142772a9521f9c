// `dravel-host validate`: every check group against a module file, each in a child process, with
// a report on the terminal and, if asked, one JSON record per group.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace host_tool {

struct ValidateOptions {
    std::string modulePath;
    bool seedGiven = false;
    uint64_t seed = 0;
    int64_t events = 0;
    std::string jsonPath;             // "" for none
    std::vector<std::string> groups;  // only these; empty for all
    double timeoutSeconds = 0;        // 0: each group's own limit
};

// The exit status: 0 when every group passed, 1 when any did not. InputError for a module that
// is missing or does not load, an unknown group, or a JSON file that cannot be written.
int validate(const ValidateOptions &options);

// The groups, one a line, for `dravel-host list-groups`.
void listGroups();

}  // namespace host_tool
