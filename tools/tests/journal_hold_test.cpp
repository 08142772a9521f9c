// The journal's file under hands other than its writer's: removed or renamed while written, held
// by a writer of another build, a pipe or a device that stops taking bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "tools/dravel-host/files/files.h"
#include "tools/dravel-host/session/journal.h"
#include "tools/dravel-host/session/session_file.h"

namespace host_tool {
namespace {

namespace fs = std::filesystem;

// A path of the test's own in the build tree, with nothing there yet.
std::string freshPath(const std::string &tail) {
    const auto *test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string path =
        std::string(DRAVEL_SCRATCH) + "/hold-" + test->name() + "-" + tail + ".jsonl";
    std::error_code ignored;
    fs::remove(fsPath(path), ignored);
    return path;
}

SessionFile twoSteps() {
    return parseSession(R"({"steps": [{"do": "paint", "on": true},
        {"do": "stroke", "viewport": 0, "points": [[10, 10], [40, 40]]}]})",
                        "steps.json");
}

std::string refusalOf(const std::function<void()> &call) {
    try {
        call();
    } catch (const InputError &e) {
        return e.what();
    }
    return "(done)";
}

// Removed or renamed away while it is written: the next record finds the path naming no file, or
// another, writes every record so far anew there with a note, and holds the new file as it held
// the old one. Under Windows a program cannot take the file away while it is held (no delete
// sharing): the removal is refused and the journal stays as it is.
TEST(JournalHold, APathThatLostItsFileIsWrittenAnew) {
    struct Case {
        const char *what;
        bool (*take)(const std::string &path);
    };
    const Case cases[] = {
        {"removed",
         [](const std::string &path) {
             std::error_code error;
             return fs::remove(fsPath(path), error) && !error;
         }},
        {"renamed",
         [](const std::string &path) {
             std::error_code error;
             fs::rename(fsPath(path), fsPath(path + ".old"), error);
             return !error;
         }},
        {"renamed, another file put there",
         [](const std::string &path) {
             std::error_code error;
             fs::rename(fsPath(path), fsPath(path + ".old"), error);
             if (error) return false;
             writeFile(path, "something else\n");
             return true;
         }},
    };
#ifdef _WIN32
    constexpr bool kTaken = false;
#else
    constexpr bool kTaken = true;
#endif
    const SessionFile session = twoSteps();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = freshPath(std::to_string(&c - cases));
        std::vector<std::string> notes;
        {
            JournalWriter journal(path, session);
            journal.noted = [&](const std::string &note) { notes.push_back(note); };
            journal.add(session.steps[0]);
            EXPECT_EQ(c.take(path), kTaken);
            journal.add(session.steps[1]);
            EXPECT_EQ(refusalOf([&] { JournalWriter second(path, session); }),
                      path +
                          " is being written by another dravel-host (a second server on one "
                          "journal?); give another file");
            journal.undo();
            journal.redo();
        }
        ASSERT_EQ(notes.size(), kTaken ? 1u : 0u);
        if (kTaken)
            EXPECT_NE(notes[0].find("the journal " + path + " was removed or renamed"),
                      std::string::npos);
        EXPECT_EQ(writeSession(readSession(path)), writeSession(session));
        std::error_code ignored;
        fs::remove(fsPath(path + ".old"), ignored);
    }
}

// One lock that every build sees: a byte far past the records, which natively is an open-file
// lock and under Wine a LockFileEx that Wine's server takes as a POSIX lock on the same byte
// (measured: a native server and one under Wine refuse each other both ways). Here the other
// build's writer is stood in for by another process (natively, a POSIX lock as Wine's server
// takes) or another handle (Windows, LockFileEx).
TEST(JournalHold, TheLockIsTheOneEveryBuildTakes) {
    const std::string path = freshPath("lock");
    const SessionFile session = twoSteps();
    constexpr long long kLockByte = 1LL << 46;
#ifdef _WIN32
    auto otherTakes = [&]() -> bool {
        HANDLE other = CreateFileA(systemPath(path).c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
        if (other == INVALID_HANDLE_VALUE) return false;
        OVERLAPPED at{};
        at.OffsetHigh = static_cast<DWORD>(kLockByte >> 32);
        const bool took =
            LockFileEx(other, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at);
        CloseHandle(other);
        return took;
    };
    {
        JournalWriter journal(path, session);
        EXPECT_FALSE(otherTakes());
    }
    EXPECT_TRUE(otherTakes());
#else
    // A child holds a POSIX lock on the byte until told to go (its pipe closes).
    auto otherTakes = [&](bool hold, const std::function<void()> &meanwhile) -> bool {
        int told[2], answer[2];
        if (pipe(told) != 0 || pipe(answer) != 0) return false;
        const pid_t child = fork();
        if (child == 0) {
            close(told[1]);
            const int file = open(path.c_str(), O_RDWR | O_CREAT, 0666);
            struct flock range {};
            range.l_type = F_WRLCK;
            range.l_whence = SEEK_SET;
            range.l_start = kLockByte;
            range.l_len = 1;
            const char took = fcntl(file, F_SETLK, &range) == 0 ? 'y' : 'n';
            if (write(answer[1], &took, 1) != 1) _exit(2);
            char go;
            if (hold && read(told[0], &go, 1) < 0) _exit(2);
            _exit(0);
        }
        close(told[0]);
        close(answer[1]);
        char took = 'n';
        if (read(answer[0], &took, 1) != 1) took = 'n';
        meanwhile();
        close(told[1]);
        close(answer[0]);
        int status = 0;
        waitpid(child, &status, 0);
        return took == 'y';
    };
    {
        JournalWriter journal(path, session);
        EXPECT_FALSE(otherTakes(false, [] {}));
    }
    std::string refusal;
    EXPECT_TRUE(
        otherTakes(true, [&] { refusal = refusalOf([&] { JournalWriter j(path, session); }); }));
    EXPECT_EQ(refusal, path +
                           " is being written by another dravel-host (a second server on one "
                           "journal?); give another file");
#endif
}

#ifndef _WIN32
// A write the file system cuts short (here a file-size limit, which lets the record's first bytes
// through and refuses the rest, as a disk that fills up does) leaves no torn record: the file is
// cut back to the records before it, and the next record follows them.
TEST(JournalHold, AWriteCutShortLeavesNoTornRecord) {
    const std::string path = freshPath("short");
    SessionFile session = twoSteps();
    for (int i = 0; i < 300; ++i) session.steps[1].points.push_back({10.0 + i, 20.0 + i});
    JournalWriter journal(path, session);
    journal.add(session.steps[0]);
    const uintmax_t whole = fs::file_size(path);
    struct rlimit was {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
    void (*handler)(int) = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = was;
    small.rlim_cur = whole + 100;  // past the records so far, short of the next
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string refusal = refusalOf([&] { journal.add(session.steps[1]); });
    setrlimit(RLIMIT_FSIZE, &was);
    signal(SIGXFSZ, handler);
    EXPECT_EQ(refusal, "cannot write " + path + ": File too large");
    EXPECT_EQ(fs::file_size(path), whole) << "a torn record is left";
    journal.add(session.steps[1]);
    EXPECT_EQ(writeSession(readSession(path)), writeSession(session));
    EXPECT_TRUE(readSession(path).notes.empty());
}

// A pipe is refused at once, reader or none (opening it for writing would wait for a reader, and
// a reader that stops reading would stop every write); a device that stops taking bytes (a
// terminal nobody reads) fails a record after a bound, so that the server goes on answering.
TEST(JournalHold, AWriteThatCannotFinishFailsWithinItsBound) {
    const std::string fifo = freshPath("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    EXPECT_EQ(refusalOf([&] { JournalWriter journal(fifo, twoSteps()); }),
              "cannot create " + fifo +
                  ": it is a pipe or a socket, which a record could wait on for ever; give a file");
    unlink(fifo.c_str());

    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    const std::string side = ptsname(terminal);
    SessionFile session = twoSteps();
    for (int i = 0; i < 900; ++i) session.steps[1].points.push_back({10.0 + i, 20.0 + i});
    std::string refusal = "(done)";
    {
        JournalWriter journal(side, session);
        for (int i = 0; i < 1000 && refusal == "(done)"; ++i)
            refusal = refusalOf([&] { journal.add(session.steps[1]); });
    }
    close(terminal);
    EXPECT_EQ(refusal, "cannot write " + side + ": the write did not finish within " +
                           std::to_string(RecordFile::kWriteSeconds) + " s");
}
#endif

}  // namespace
}  // namespace host_tool
