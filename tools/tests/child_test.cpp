// The child process runner: what the parent concludes of a child it could not watch.
#include <signal.h>

#include <gtest/gtest.h>

#include "tools/dravel-host/child.h"

namespace host_tool {
namespace {

#ifndef _WIN32
// With SIGCHLD ignored the system reaps the child itself and the wait fails: the child's end is
// unknown, and must not read as a clean exit.
TEST(Child, AWaitThatFailsIsNoCleanExit) {
    struct sigaction ignore {
    }, was{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGCHLD, &ignore, &was), 0);
    const ChildResult child = runSelf({"--gtest_filter=-*"}, 60);
    sigaction(SIGCHLD, &was, nullptr);
    ASSERT_TRUE(child.started) << child.whyNotStarted;
    EXPECT_FALSE(child.exited && child.code == 0);
    EXPECT_TRUE(child.crashed);
    EXPECT_NE(child.crash.find("waiting for it failed"), std::string::npos) << child.crash;
}
#endif

// The same child, watched, ends cleanly.
TEST(Child, EndsWithItsExitCode) {
    const ChildResult child = runSelf({"--gtest_filter=-*"}, 60);
    ASSERT_TRUE(child.started) << child.whyNotStarted;
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.code, 0);
}

}  // namespace
}  // namespace host_tool
