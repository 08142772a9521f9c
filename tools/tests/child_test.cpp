// The child process runner: what the parent concludes of a child it could not watch, and the
// report the child writes for it.
#include <signal.h>

#include <stdio.h>

#include <filesystem>
#include <vector>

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
