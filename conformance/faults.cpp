/*
 * Passes the count to the module's exported hook on construction and 0 on destruction, skipping
 * both calls when the lookup gave null.
 */
#include "conformance/faults.h"

namespace conformance {

FailAllocation *allocationFaults(const standin::ModuleFile &module) {
    return reinterpret_cast<FailAllocation *>(module.symbol(kFaultHookName));
}

ArmedFault::ArmedFault(const standin::ModuleFile &module, int nth)
    : fail_(allocationFaults(module)) {
    if (fail_) fail_(nth);
}

ArmedFault::~ArmedFault() {
    if (fail_) fail_(0);
}

}  // namespace conformance
