// Allocation faults in a test build of the module: the hook it exports, an armed fault that
// disarms itself, and the allocations that create makes. Shared by the conformance groups and the
// allocation-fault tests.
#pragma once

#include "standin/module_file.h"

namespace conformance {

// A test build of the module exports this: the nth allocation from now fails, counted as every
// fault knob counts (docs/testing.md). Null for a shipped build, which has no such hook.
using FailAllocation = void(int nth);
inline constexpr char kFaultHookName[] = "dravel_fail_allocation";
FailAllocation *allocationFaults(const standin::ModuleFile &module);

// Arms the nth allocation from now to fail, and disarms whatever is left of it when it goes. On a
// module without the hook it does nothing, and ok() is false.
class ArmedFault {
public:
    ArmedFault(const standin::ModuleFile &module, int nth);
    ~ArmedFault();
    ArmedFault(const ArmedFault &) = delete;
    ArmedFault &operator=(const ArmedFault &) = delete;

    bool ok() const { return fail_ != nullptr; }

private:
    FailAllocation *fail_;
};

// Create's allocations, in the order it makes them.
struct CreateAllocation {
    const char *name;
    int nth;
};
inline constexpr CreateAllocation kCreateAllocations[] = {{"the record", 1},
                                                          {"the bitmap block", 2}};

}  // namespace conformance
