// Runs the tools' own check group (RandomSession) against the module of this build.
// The random session here is shorter than validate's default and has a fixed seed; it is long
// enough to fill stroke tables and reach every kind of host call.
#include <gtest/gtest.h>

#include "tools/sessions/settings.h"

namespace {

constexpr int64_t kTestEvents = 20000;
constexpr uint64_t kTestSeed = 20261218;

}  // namespace

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    sessions::Settings &settings = sessions::settings();
    settings.modulePath = DRAVEL_MODULE_PATH;
    settings.seed = kTestSeed;
    settings.events = kTestEvents;
    return RUN_ALL_TESTS();
}
