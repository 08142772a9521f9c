// Files for dravel-host: paths as the system's file calls take them, whole-file reads, and an
// output folder that is checked before any work and written all at once at the end (each file
// first as DIR/.NAME.tmp, then renamed), so that a failed run leaves nothing half-written.
//
// A folder used again is cleared of what the run before wrote: the folder's .dravel-host file
// lists the files of the last run, and those the new run does not write again are removed, if
// a run could have written them (a picture, scene.obj) and they are plain files. Whatever else
// the list names (it may have been edited) is left alone with a note.
#pragma once

#include <stdint.h>

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace standin {
struct Status;
}

namespace host_tool {

// A problem with the user's input (a file, a folder, a module): the message says which and why.
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A module file that the host's loading ladder stopped on: which step failed, and why.
InputError notLoadable(const std::string &modulePath, const standin::Status &status);

// A path for the C and C++ file calls: under Windows a unix path becomes a Z: path (Wine maps
// the unix root there); natively it stays as it is.
std::string systemPath(const std::string &path);

// The path as std::filesystem takes it (systemPath's, its UTF-8 read as such under Windows),
// and a std::filesystem path back as text (UTF-8).
std::filesystem::path fsPath(const std::string &path);
std::string textOf(const std::filesystem::path &path);

bool isFile(const std::string &path);
// Whether the two paths name one existing file.
bool sameFile(const std::string &a, const std::string &b);
// The file's bytes; InputError when it cannot be read, or when it goes on past most bytes (a
// pipe or a device that never ends is refused at the bound, not read until memory runs out).
std::string readFile(const std::string &path, uint64_t most = UINT64_MAX);

// A file read a piece at a time, never past most bytes: a plain file, a pipe or a device
// (/dev/stdin). A plain file larger than most is refused before anything is read.
class PieceReader {
public:
    // InputError when the file cannot be opened for reading.
    PieceReader(const std::string &path, uint64_t most);
    ~PieceReader();
    PieceReader(const PieceReader &) = delete;
    PieceReader &operator=(const PieceReader &) = delete;

    // Appends up to size further bytes to out; false once the file has ended. InputError on a
    // read error, or once the file goes on past most bytes.
    bool read(std::string &out, size_t size);

private:
    [[noreturn]] void tooLong() const;
    std::string path_;
    uint64_t most_, done_ = 0;
    struct Stream;
    std::unique_ptr<Stream> in_;
};

class OutputFolder {
public:
    // Creates the folder (and its parents) if missing and proves it writable; InputError if not.
    // Staging files that a run killed outright left there are removed.
    explicit OutputFolder(std::string path);
    // Removes whatever was staged and not committed, and the folders it created for a run that
    // committed nothing.
    ~OutputFolder();
    OutputFolder(const OutputFolder &) = delete;
    OutputFolder &operator=(const OutputFolder &) = delete;

    // Writes name's bytes to the staging file; InputError on failure.
    void stage(const std::string &name, const std::string &bytes);
    // A staging file that another process writes (at stagingPath(name)): renamed by commit,
    // removed if the run is abandoned.
    void adopt(const std::string &name);
    std::string stagingPath(const std::string &name) const { return tempOf(name); }
    // Renames every staged file to its name, removes the files of the run before that this one
    // did not write again, and records this run's files; InputError on failure. Of the files the
    // list names, only those a run writes (PICTURE.png, scene.obj) and only plain files are
    // removed: a note for each of the others, which are left alone.
    std::vector<std::string> commit();

    // Where name lands, for messages.
    std::string pathOf(const std::string &name) const;

private:
    std::string tempOf(const std::string &name) const;
    void removeLeftStaging();

    std::string path_;
    std::vector<std::string> staged_;
    std::vector<std::string> created_;  // folders this run made, the deepest first
    bool committed_ = false;
};

// Where a file of the folder is staged before its rename: FOLDER/.NAME.tmp.
std::string stagingPath(const std::string &folder, const std::string &name);
// Writes the bytes to path as they are; InputError on failure.
void writeFile(const std::string &path, const std::string &bytes);
// Writes one file the same way: FILE.tmp beside it, then a rename. A symbolic link is written
// through (its target is replaced, the link stays); a device or a pipe that is there already
// (/dev/stdout, /dev/null) is written to as it is, never replaced; a folder is an InputError.
void writeFileAtomically(const std::string &path, const std::string &bytes);
// The same for a file made of pieces, written one after the other.
void writeFileAtomically(const std::string &path, std::initializer_list<std::string_view> pieces);
// Whether writeFileAtomically(path) can work: not a folder, and a device or pipe, or a place
// where a file can be created (its folder exists and takes a new file).
void checkWritable(const std::string &path);
// For a file that is renamed into place: InputError unless path is a plain file or nothing yet
// (never a symbolic link, a folder, a device, a pipe or a socket). what begins the message.
void checkPlainOutput(const std::string &path, const std::string &what);
// Whether the two outputs would land in one file (through links, or spelt two ways).
bool sameOutput(const std::string &a, const std::string &b);

// A file that grows a record at a time: each append is one write call of the system, with
// nothing held back in this process, so that a process killed at any moment leaves every record
// it finished whole and at most the one under way torn at the end. A failed append (a full disk)
// cuts the file back to the records before it, so that it never ends in the middle of one.
//
// The file is held by this writer alone while it is open: a byte-range lock far past any data
// (which Linux's open-file locks and Windows' LockFileEx, Wine's included, all see: a native
// server and one under Wine on one journal refuse each other), and on Windows no write or delete
// sharing besides (a Windows program cannot remove or rename it). Before each append (under
// Windows, once a second at most, and when it is closed) the writer checks, by the file's
// identity, that its path still names the file it holds: one removed or renamed away is written
// anew at the path, its records copied from the file still open, and the lock taken on the new
// file.
class RecordFile {
public:
    // Creates the file, or empties the one there, once it holds it: a second RecordFile on the
    // same file, in this process or another, of any build, is an InputError that says so, and
    // leaves the file as it was. A pipe or a socket is refused (a write to it could wait for
    // ever); a device (/dev/null) is written as it is. Else InputError "cannot create PATH: why".
    explicit RecordFile(const std::string &path);
    ~RecordFile();
    RecordFile(const RecordFile &) = delete;
    RecordFile &operator=(const RecordFile &) = delete;

    // InputError "cannot write PATH: why"; a write that does not finish within
    // kWriteSeconds is one too. Returns true when the path no longer named the file, and the
    // records so far were written anew there first.
    bool append(std::string_view bytes);
    const std::string &path() const { return path_; }

    static constexpr int kWriteSeconds = 5;

private:
    bool writeAnewIfMoved();
    std::string path_;
    intptr_t handle_;    // a HANDLE on Windows, a file descriptor elsewhere
    uint64_t size_ = 0;  // the bytes of the records appended whole
    bool plain_ = true;  // a plain file, not a device: locked and checked before each append
#ifdef _WIN32
    bool looked_ = false;  // at the path, at lookedAt_
    std::chrono::steady_clock::time_point lookedAt_;
#endif
};

// InputError, the same a second RecordFile gets, when a RecordFile of any build holds path.
void refuseIfHeld(const std::string &path);
// Whether path is a plain file with something in it (an earlier session's journal, say).
bool holdsData(const std::string &path);

}  // namespace host_tool
