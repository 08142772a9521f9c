// What the fuzz targets share: where the module is, a scratch file, and how a target reports a
// finding (a message, then abort(), which libFuzzer turns into a crash with the input saved).
#pragma once

#include <string>

namespace fuzz {

// The native module beside the target's program (the fuzz build puts both in its bin/), or the
// file DRAVEL_FUZZ_MODULE names.
const std::string &modulePath();

// A file of this process's own in the temporary folder, removed when the process ends.
const std::string &scratchFile(const char *name);

[[noreturn]] void finding(const std::string &what);

}  // namespace fuzz
