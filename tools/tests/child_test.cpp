// The child process runner: what the parent concludes of a child it could not watch, and the
// report the child writes for it.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#if !defined(_WIN32) && __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define DRAVEL_UNDER_VALGRIND() (RUNNING_ON_VALGRIND != 0)
#else
#define DRAVEL_UNDER_VALGRIND() false
#endif

#include "tools/dravel-host/process/child.h"
#include "tools/dravel-host/process/child_report.h"

namespace host_tool {
namespace {

// Whether the process runs still (natively, a zombie has ended).
bool running(unsigned long pid) {
#ifdef _WIN32
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!process) return false;
    const bool alive = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return alive;
#else
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
#endif
}

void endProcess(unsigned long pid) {
#ifdef _WIN32
    if (HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid))) {
        TerminateProcess(process, 1);
        CloseHandle(process);
    }
#else
    kill(static_cast<pid_t>(pid), SIGKILL);
#endif
}

#ifndef _WIN32
// With SIGCHLD ignored the system reaps the child itself and the wait fails: the child's end is
// unknown, and must not read as a clean exit.
TEST(Child, AWaitThatFailsIsNoCleanExit) {
    // Under valgrind this program's file is valgrind's, which will not start as a child.
    if (DRAVEL_UNDER_VALGRIND()) GTEST_SKIP() << "the child would be valgrind's launcher";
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
    if (DRAVEL_UNDER_VALGRIND()) GTEST_SKIP() << "the child would be valgrind's launcher";
    const ChildResult child = runSelf({"--gtest_filter=-*"}, 60);
    ASSERT_TRUE(child.started) << child.whyNotStarted;
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.code, 0);
}

// A parent killed outright takes its child with it. The test starts a middle process, which
// starts a child that would run for ever and kills itself once that child has written its
// process number; the child must then end too.
TEST(Child, EndsWhenItsParentIsKilled) {
    if (DRAVEL_UNDER_VALGRIND()) GTEST_SKIP() << "the child would be valgrind's launcher";
    const std::string pidFile = temporaryFile("child-pid");
    std::filesystem::remove(pidFile);
#ifdef _WIN32
    SetEnvironmentVariableA("DRAVEL_TEST_PID_FILE", pidFile.c_str());
#else
    setenv("DRAVEL_TEST_PID_FILE", pidFile.c_str(), 1);
#endif
    const ChildResult middle = runSelf(
        {"--gtest_also_run_disabled_tests", "--gtest_filter=ChildHelper.DISABLED_DiesUnderAChild"},
        120);
    ASSERT_TRUE(middle.started) << middle.whyNotStarted;
    EXPECT_FALSE(middle.exited && middle.code == 0)
        << "the middle process should have killed itself";
    std::ifstream in(pidFile);
    unsigned long pid = 0;
    ASSERT_TRUE(in >> pid) << "the child wrote no process number to " << pidFile;
    in.close();
    std::filesystem::remove(pidFile);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool ended = false;
    while (!(ended = !running(pid)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(ended) << "the child " << pid << " outlived its parent";
    if (!ended) endProcess(pid);
}

// Time that the parent is told not to count (the host's own work in the child, as a picture's
// encoding) does not run out the limit: a child that takes longer than it still ends by itself.
TEST(Child, TimeLeftUncountedDoesNotEndIt) {
    if (DRAVEL_UNDER_VALGRIND()) GTEST_SKIP() << "the child would be valgrind's launcher";
    const ChildResult child =
        runSelf({"--gtest_also_run_disabled_tests", "--gtest_filter=ChildHelper.DISABLED_Naps"},
                0.1, {}, [] { return true; });
    ASSERT_TRUE(child.started) << child.whyNotStarted;
    EXPECT_FALSE(child.timedOut);
    EXPECT_TRUE(child.exited && child.code == 0);
}

TEST(ChildHelper, DISABLED_Naps) { std::this_thread::sleep_for(std::chrono::milliseconds(500)); }

TEST(ChildHelper, DISABLED_DiesUnderAChild) {
    const char *pidFile = getenv("DRAVEL_TEST_PID_FILE");
    ASSERT_TRUE(pidFile);
    runSelf({"--gtest_also_run_disabled_tests", "--gtest_filter=ChildHelper.DISABLED_RunsForEver"},
            600, [&] {
                if (!std::filesystem::exists(pidFile)) return;
#ifdef _WIN32
                TerminateProcess(GetCurrentProcess(), 9);
#else
                kill(getpid(), SIGKILL);
#endif
            });
}

TEST(ChildHelper, DISABLED_RunsForEver) {
    endWithParent();
    const std::string pidFile = getenv("DRAVEL_TEST_PID_FILE");
    {
        std::ofstream out(pidFile + ".part");
#ifdef _WIN32
        out << GetCurrentProcessId() << "\n";
#else
        out << getpid() << "\n";
#endif
    }
    std::filesystem::rename(pidFile + ".part", pidFile);
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

// Messages and paths carry any bytes: each comes back as it went in, whatever JSON allows.
TEST(ChildReport, TextsComeBackByteForByte) {
    const std::vector<std::string> texts = {
        "plain",
        "two\nlines\r\n",
        "a \"quote\" and a back\\slash",
        "tab\there \x01",
        "\xff\xfe not UTF-8",
        "caf\xc3\xa9",
        "",
    };
    const std::string path = temporaryFile("child-report-test");
    {
        ReportWriter report(path);
        ASSERT_TRUE(report.ok());
        for (const std::string &text : texts)
            report.write(Event::note, {{"text", textField(text)}});
    }
    std::vector<std::string> read;
    readReport(path, [&](Event event, const nlohmann::json &fields) {
        EXPECT_EQ(event, Event::note);
        read.push_back(textOf(fields["text"]));
    });
    std::filesystem::remove(path);
    EXPECT_EQ(read, texts);
}

// A parent that reads while the child writes sees whole lines only; a line cut short by a crash,
// or anything else that is no event, is passed over and the lines after it still count. The
// crash handlers' lines count even with a path that is not UTF-8.
TEST(ChildReport, OnlyWholeEventLinesAreRead) {
    const std::string path = temporaryFile("child-report-test");
    FILE *file = fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::vector<Event> read;
    ReportReader reader(path);
    auto readNew = [&](const char *more) {
        fputs(more, file);
        fflush(file);
        reader.readNew([&](Event event, const nlohmann::json &) { read.push_back(event); });
    };
    readNew("{\"event\":\"start\",\"test\":\"A.b\"}\n{\"event\":\"do");
    EXPECT_EQ(read, std::vector<Event>{Event::start});
    readNew("ne\"}\n{\"event\":\"cra\nnot json\n{\"event\":\"no such event\"}\n[1]\n");
    readNew("{\"event\":\"end\",\"passed\":true}\r\n");
    readNew("{\"event\":\"crash\",\"what\":\"in /opt/\xff/module.so\"}\n");
    fclose(file);
    std::filesystem::remove(path);
    EXPECT_EQ(read, (std::vector<Event>{Event::start, Event::done, Event::end, Event::crash}));
}

}  // namespace
}  // namespace host_tool
