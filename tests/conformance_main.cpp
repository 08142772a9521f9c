// Runs every conformance group against the module of this build.
#include <gtest/gtest.h>

#include "conformance/conformance.h"

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    conformance::setModulePath(DRAVEL_MODULE_PATH);
    return RUN_ALL_TESTS();
}
