// `dravel-host run` in two processes: this one checks the session file and the output folder,
// then runs the replay in a child process of its own (as validate runs its groups), so that a
// module that crashes or hangs ends only the child. The child writes each picture to its
// staging file as it is made and reports, line by line, where it is; this process prints
// progress, and once the child is done renames the staged files into place. A run that fails
// writes nothing.
//
// With --expect the run's files are compared with a folder's (expect.h) before they are renamed:
// the difference pictures are staged beside them and kept with them, and a difference is exit
// status 1. With --update as well, the run's files are staged into that folder too instead of
// compared, and both folders are written at the end.
#pragma once

#include <string>

namespace host_tool {

// The exit status of a run whose files differ from those of --expect.
constexpr int kExitDiffers = 1;
// The exit status of a run whose module crashed or did not finish within the time limit.
constexpr int kExitModuleFailed = 4;
// The time limit of a run unless --timeout says otherwise.
constexpr double kRunSeconds = 300;

struct RunOptions {
    std::string sessionPath;
    std::string modulePath;
    std::string outPath;
    double timeoutSeconds = kRunSeconds;
    std::string expectPath;  // empty: nothing to compare with
    bool update = false;     // write the run's files into expectPath rather than compare
};

// The parent's side: 0 when the run was done and written. InputError for bad input (also a
// module that the host cannot load, or a session step it refuses); kExitModuleFailed for a
// crash or a hang, with one line on standard error naming the step; kExitDiffers when the files
// differ from those of --expect, with one line on standard error for each that does.
int runSession(const RunOptions &options);

// The child's side: `dravel-host --replay SESSION --module PATH --out DIR --report FILE`.
int replayInChild(const std::string &sessionPath, const std::string &modulePath,
                  const std::string &outPath, const std::string &reportPath);

}  // namespace host_tool
