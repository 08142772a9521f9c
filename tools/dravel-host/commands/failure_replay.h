// `dravel-host run` on a failure session, the file validate writes when a random session fails:
// its steps are host calls, each made of the module and of the reference model, and the run
// stops at the first place where the two part, as the random session did. The steps run in a
// child process, as any run's do, so that a module that crashes or hangs ends only the child.
#pragma once

#include <string>

namespace host_tool {

// Whether the file is a failure session (its top level says "check": "reference model"). A file
// that cannot be read or is no JSON is not one: the ordinary reader reports what is wrong.
bool isFailureSession(const std::string &path);

// The parent's side: prints what happened. 0 when every step matched the model, 1 when a step
// did not (the module still fails), kExitModuleFailed for a crash or a hang (one line naming the
// step); InputError for a wrong file, module or output folder. Writes nothing.
int runFailureSession(const std::string &path, const std::string &modulePath,
                      const std::string &outDir, double timeoutSeconds);

// The child's side: `dravel-host --play-failure FILE --module PATH --report FILE`. The report
// (child_report.h) has a step event before each step, then a played event (which step parted
// from the model, and how, or how many steps were left out), or an error for a file or module
// that cannot be used.
int playFailureInChild(const std::string &path, const std::string &modulePath,
                       const std::string &reportPath);

}  // namespace host_tool
