// The module against the reference model: the input is a session of host calls
// (host_call_bytes.h), played on the native module and the model side by side through the
// random sessions' driver. Any difference in what the host observes is a finding, written out as
// a failure session that `dravel-host run` replays; a sanitizer's finding in the module is one
// by itself.
#include <stdint.h>
#include <stdio.h>

#include <nlohmann/json.hpp>

#include "fuzz/host_call_bytes.h"
#include "fuzz/support.h"
#include "standin/module_file.h"

namespace {

const standin::ModuleFile *module = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    module = &standin::sharedModule(fuzz::modulePath());
    if (!module->ok()) {
        fprintf(stderr, "%s: %s\n", fuzz::modulePath().c_str(), module->status().text().c_str());
        exit(1);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const fuzz::HostCallInput input = fuzz::readHostCalls(data, size);
    const sessions::Played played = sessions::play(*module, input.viewports, input.calls);
    if (!played.failed) return 0;
    const std::vector<sessions::HostCall> upTo(
        input.calls.begin(),
        input.calls.begin() + std::min(input.calls.size(), played.failedAt + 1));
    fprintf(stderr, "%s\n",
            sessions::failureSession(input.viewports, upTo, played.failure, "a fuzz finding")
                .dump(1)
                .c_str());
    fuzz::finding("call " + std::to_string(played.failedAt) + ": " + played.failure);
}
