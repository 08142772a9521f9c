// Runs every conformance group against the module of this build (or the variant the program is
// built for).
#include <gtest/gtest.h>

#include "conformance/conformance.h"
#include "conformance/faults.h"

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
#ifdef DRAVEL_CONFORMANCE_MODULE
    conformance::setModulePath(DRAVEL_CONFORMANCE_MODULE);
    // The fault-injection variant exports its hook as well.
    conformance::allowExtraExport(conformance::kFaultHookName);
#else
    conformance::setModulePath(DRAVEL_MODULE_PATH);
#endif
    return RUN_ALL_TESTS();
}
