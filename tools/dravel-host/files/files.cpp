#include "tools/dravel-host/files/files.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "standin/module_file.h"

namespace host_tool {
namespace {

namespace fs = std::filesystem;

inline constexpr char kProbeName[] = ".dravel-host-probe";
inline constexpr char kManifestName[] = ".dravel-host";
inline constexpr char kManifestHeading[] = "# the files dravel-host run last wrote here\n";

bool writeBytes(const std::string &path, std::initializer_list<std::string_view> pieces,
                std::string *why) {
    FILE *file = fopen(systemPath(path).c_str(), "wb");
    if (!file) {
        *why = strerror(errno);
        return false;
    }
    bool ok = true;
    for (std::string_view bytes : pieces)
        ok = ok && fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (!ok) *why = strerror(errno);
    if (fclose(file) != 0 && ok) {
        *why = strerror(errno);
        ok = false;
    }
    return ok;
}

bool replaceFile(const std::string &from, const std::string &to, std::string *why) {
#ifdef _WIN32
    if (MoveFileExA(systemPath(from).c_str(), systemPath(to).c_str(), MOVEFILE_REPLACE_EXISTING))
        return true;
    *why = "error " + std::to_string(GetLastError());
    return false;
#else
    if (rename(from.c_str(), to.c_str()) == 0) return true;
    *why = strerror(errno);
    return false;
#endif
}

#ifdef _WIN32
// The system's words for an error code, without their line end: "There is not enough space on
// the disk. (error 112)".
std::string windowsReason(DWORD code) {
    char text[256] = "";
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, text, sizeof text, nullptr);
    while (length > 0 &&
           (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == ' '))
        --length;
    return std::string(text, length) + (length ? " " : "") + "(error " + std::to_string(code) + ")";
}
#endif

std::string inUse(const std::string &path) {
    return path +
           " is being written by another dravel-host (a second server on one journal?); "
           "give another file";
}

// Follows a chain of symbolic links to the file it ends at (which need not exist yet).
fs::path finalTarget(fs::path path) {
    std::error_code error;
    for (int links = 0; links < 40 && fs::is_symlink(fs::symlink_status(path, error)); ++links) {
        fs::path next = fs::read_symlink(path, error);
        if (error) break;
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return path;
}

// What an output's path holds now: nothing, a plain file, a folder or something else.
enum class Holds { nothing, file, folder, other };

Holds holds(const fs::path &path) {
#ifdef _WIN32
    // Wine reports a device node as missing to the file-attribute calls, though it opens: what
    // an open handle is decides.
    HANDLE handle =
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        const DWORD type = GetFileType(handle);
        CloseHandle(handle);
        if (type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE) return Holds::other;
    }
#endif
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (status.type() == fs::file_type::not_found) return Holds::nothing;
    if (status.type() == fs::file_type::regular) return Holds::file;
    if (status.type() == fs::file_type::directory) return Holds::folder;
    return error ? Holds::nothing : Holds::other;
}

// Where the bytes for path go: the end of its symbolic links; InputError for a folder.
fs::path writtenTo(const std::string &path) {
    const fs::path target = finalTarget(fsPath((path)));
    if (holds(target) == Holds::folder)
        throw InputError("cannot write " + path + ": it is a folder");
    return target;
}

// What a run writes in its folder: a picture that a redraw names (letters, digits, '-' and '_',
// then .png) and scene.obj. A name in the folder's list that is anything else was put there by
// another hand.
bool runWrites(const std::string &name) {
    if (name == "scene.obj") return true;
    constexpr std::string_view kPicture = ".png";
    if (name.size() <= kPicture.size() ||
        name.compare(name.size() - kPicture.size(), kPicture.size(), kPicture) != 0)
        return false;
    return std::all_of(name.begin(), name.end() - kPicture.size(), [](char c) {
        return isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
    });
}

}  // namespace

InputError notLoadable(const std::string &modulePath, const standin::Status &status) {
    return InputError(modulePath + " is not a module the host can load: the loading step \"" +
                      status.step + "\" failed: " + status.message);
}

std::string systemPath(const std::string &path) {
#ifdef _WIN32
    return standin::loaderPath(path);  // the same mapping the loader needs
#else
    return path;
#endif
}

fs::path fsPath(const std::string &path) {
#ifdef _WIN32
    // The text is UTF-8 (the program's code page, from its manifest); std::filesystem would read
    // a narrow string byte for byte.
    const std::string system = systemPath(path);
    return fs::path(std::u8string(system.begin(), system.end()));
#else
    return fs::path(path);
#endif
}

std::string textOf(const fs::path &path) {
#ifdef _WIN32
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
#else
    return path.string();
#endif
}

bool sameFile(const std::string &a, const std::string &b) {
    std::error_code error;
    return fs::equivalent(fsPath((a)), fsPath((b)), error) && !error;
}

bool isFile(const std::string &path) {
    std::error_code error;
    return fs::is_regular_file(fsPath((path)), error);
}

struct PieceReader::Stream {
    std::ifstream in;
};

PieceReader::PieceReader(const std::string &path, uint64_t most)
    : path_(path), most_(most), in_(std::make_unique<Stream>()) {
    std::error_code error;
    const fs::path file = fsPath(path);
    if (fs::is_directory(file, error)) throw InputError("cannot read " + path + ": it is a folder");
    // Opened whatever the file-attribute calls say: under Wine they report a pipe or a device
    // as missing, though it opens and reads.
    in_->in.open(file, std::ios::binary);
    if (!in_->in) {
        const int why = errno;
        throw InputError(
            "cannot read " + path + ": " +
            (fs::exists(file, error) || why != ENOENT ? strerror(why) : "no such file"));
    }
    if (fs::is_regular_file(file, error) && fs::file_size(file, error) > most && !error) tooLong();
}

PieceReader::~PieceReader() = default;

void PieceReader::tooLong() const {
    const bool mebibytes = most_ % (1u << 20) == 0;
    throw InputError(path_ + " goes on past " + std::to_string(mebibytes ? most_ >> 20 : most_) +
                     (mebibytes ? " MiB" : " bytes") + ", the most that is read of it");
}

bool PieceReader::read(std::string &out, size_t size) {
    const size_t at = out.size();
    // One byte past the bound tells a file of exactly most bytes from a longer one.
    const uint64_t left = most_ - std::min(most_, done_);
    out.resize(at + static_cast<size_t>(left < size ? left + 1 : size));
    in_->in.read(out.data() + at, static_cast<std::streamsize>(out.size() - at));
    const auto got = static_cast<size_t>(in_->in.gcount());
    out.resize(at + got);
    if (in_->in.bad()) throw InputError("cannot read " + path_ + ": " + strerror(errno));
    done_ += got;
    if (done_ > most_) tooLong();
    return got > 0;
}

std::string readFile(const std::string &path, uint64_t most) {
    PieceReader file(path, most);
    std::string bytes;
    constexpr size_t kPiece = 1 << 20;
    while (file.read(bytes, kPiece)) {}
    return bytes;
}

OutputFolder::OutputFolder(std::string path) : path_(std::move(path)) {
    fs::path folder = fsPath(path_);
    std::error_code error;
    if (fs::exists(folder, error) && !fs::is_directory(folder, error))
        throw InputError("cannot write to " + path_ + ": it exists and is not a folder");
    for (fs::path missing = folder; !missing.empty() && !fs::exists(missing, error);
         missing = missing.parent_path()) {
        created_.push_back(textOf(missing));
        if (missing == missing.parent_path()) break;
    }
    fs::create_directories(folder, error);
    if (error)
        throw InputError("cannot create the output folder " + path_ + ": " + error.message());
    std::string why;
    const std::string probe = pathOf(kProbeName);
    if (!writeBytes(probe, {"probe"}, &why))
        throw InputError("cannot write in the output folder " + path_ + ": " + why);
    fs::remove(fsPath((probe)), error);
    removeLeftStaging();
}

// A run killed outright (SIGKILL, a power cut) can leave its staging files: the next run in the
// folder removes them. Only names that a run stages are touched.
void OutputFolder::removeLeftStaging() {
    std::error_code error;
    for (fs::directory_iterator it(fsPath((path_)), error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = textOf(it->path().filename());
        auto endsWith = [&](std::string_view tail) {
            return name.size() > tail.size() &&
                   name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
        };
        if (name.size() > 1 && name[0] == '.' &&
            (endsWith(".png.tmp") || endsWith(".obj.tmp") || name == ".dravel-host.tmp")) {
            std::error_code ignored;
            fs::remove(it->path(), ignored);
        }
    }
}

OutputFolder::~OutputFolder() {
    std::error_code error;
    for (const std::string &name : staged_) fs::remove(fsPath((tempOf(name))), error);
    // Only empty folders go: remove refuses a folder with anything in it.
    if (!committed_)
        for (const std::string &folder : created_) fs::remove(fsPath(folder), error);
}

std::string OutputFolder::pathOf(const std::string &name) const {
    return path_.empty() || path_.back() == '/' ? path_ + name : path_ + "/" + name;
}

std::string stagingPath(const std::string &folder, const std::string &name) {
    const std::string staged = "." + name + ".tmp";
    return folder.empty() || folder.back() == '/' ? folder + staged : folder + "/" + staged;
}

std::string OutputFolder::tempOf(const std::string &name) const {
    return host_tool::stagingPath(path_, name);
}

void OutputFolder::stage(const std::string &name, const std::string &bytes) {
    std::string why;
    staged_.push_back(name);
    if (!writeBytes(tempOf(name), {bytes}, &why))
        throw InputError("cannot write " + pathOf(name) + ": " + why);
}

void OutputFolder::adopt(const std::string &name) {
    if (std::find(staged_.begin(), staged_.end(), name) == staged_.end()) staged_.push_back(name);
}

std::vector<std::string> OutputFolder::commit() {
    std::string why;
    std::vector<std::string> earlier;
    if (isFile(pathOf(kManifestName))) {
        std::string text = readFile(pathOf(kManifestName));
        for (size_t at = 0, end; at < text.size(); at = end + 1) {
            end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            std::string name = text.substr(at, end - at);
            if (!name.empty() && name[0] != '#') earlier.push_back(name);
        }
    }
    std::string manifest = kManifestHeading;
    std::vector<std::string> written;
    while (!staged_.empty()) {
        const std::string name = staged_.front();
        if (!replaceFile(tempOf(name), pathOf(name), &why))
            throw InputError("cannot write " + pathOf(name) + ": " + why);
        staged_.erase(staged_.begin());
        written.push_back(name);
        manifest += name + "\n";
    }
    committed_ = true;
    // Names compare without case: on Windows Drawing.png and drawing.png are one file.
    auto lower = [](std::string text) {
        for (char &c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        return text;
    };
    std::vector<std::string> writtenLower;
    for (const std::string &name : written) writtenLower.push_back(lower(name));
    std::vector<std::string> notes;
    for (const std::string &name : earlier) {
        if (std::find(writtenLower.begin(), writtenLower.end(), lower(name)) != writtenLower.end())
            continue;
        // The list is only a file in the folder, which anyone may have edited: what it names goes
        // only when a run could have written it, and only as a plain file.
        std::error_code error;
        const fs::path file = fsPath(pathOf(name));
        if (!runWrites(name))
            notes.push_back(pathOf(kManifestName) + " lists " + name +
                            ", which no run writes; it was left alone");
        else if (fs::symlink_status(file, error).type() == fs::file_type::regular)
            fs::remove(file, error);
        else if (fs::exists(fs::symlink_status(file, error)))
            notes.push_back(pathOf(name) + " is not a plain file; it was left alone");
    }
    writeFileAtomically(pathOf(kManifestName), manifest);
    return notes;
}

void writeFile(const std::string &path, const std::string &bytes) {
    std::string why;
    if (!writeBytes(path, {bytes}, &why)) throw InputError("cannot write " + path + ": " + why);
}

void checkWritable(const std::string &path) {
    const fs::path target = writtenTo(path);
    if (holds(target) == Holds::other) return;  // written as it is, never replaced
    const std::string probe = textOf(target.parent_path() / kProbeName);
    std::string why;
    if (!writeBytes(probe, {"probe"}, &why)) throw InputError("cannot write " + path + ": " + why);
    std::error_code error;
    fs::remove(fsPath(probe), error);
}

void checkPlainOutput(const std::string &path, const std::string &what) {
    std::error_code error;
    const fs::file_status link = fs::symlink_status(fsPath((path)), error);
    if (fs::is_symlink(link))
        throw InputError(what + " would replace the symbolic link " + path +
                         "; dravel-host writes only plain files there");
    const Holds held = holds(fsPath((path)));
    if (held == Holds::folder || held == Holds::other)
        throw InputError(what + " would replace " + path + ", which is not a plain file (" +
                         (held == Holds::folder ? "a folder" : "a device, a pipe or a socket") +
                         ")");
}

bool sameOutput(const std::string &a, const std::string &b) {
    std::error_code error;
    const fs::path x = fs::weakly_canonical(writtenTo(a), error);
    const fs::path y = fs::weakly_canonical(writtenTo(b), error);
    return x == y || sameFile(a, b);
}

void writeFileAtomically(const std::string &path, const std::string &bytes) {
    writeFileAtomically(path, {std::string_view(bytes)});
}

void writeFileAtomically(const std::string &path, std::initializer_list<std::string_view> pieces) {
    const fs::path target = writtenTo(path);
    std::string why;
    // A device or a pipe (/dev/stdout, say) takes the bytes as they are: renaming a file over it
    // would replace the system's node.
    if (holds(target) == Holds::other) {
        if (!writeBytes(textOf(target), pieces, &why))
            throw InputError("cannot write " + path + ": " + why);
        return;
    }
    const std::string temp = textOf(target) + ".tmp";
    if (!writeBytes(temp, pieces, &why) || !replaceFile(temp, textOf(target), &why)) {
        std::error_code error;
        fs::remove(fsPath(temp), error);
        throw InputError("cannot write " + path + ": " + why);
    }
}

bool holdsData(const std::string &path) {
    std::error_code error;
    const fs::path file = fsPath(path);
    return fs::is_regular_file(file, error) && fs::file_size(file, error) > 0 && !error;
}

namespace {

// Records are copied in pieces of this size when a journal is written anew.
constexpr size_t kCopyPiece = 1 << 20;

std::string refusedKind(const std::string &path) {
    return "cannot create " + path +
           ": it is a pipe or a socket, which a record could wait on for ever; give a file";
}

std::string writtenAnew(const std::string &path, const std::string &why) {
    return "cannot write " + path +
           ": it was removed or renamed, and writing it anew failed: " + why;
}

}  // namespace

#ifdef _WIN32

namespace {

// The lock's byte: 2^46, far past any record, so that readers of the records never meet it.
constexpr DWORD kLockHigh = 0x4000;

HANDLE openRecords(const std::string &path) {
    // Not shared for writing: a second writer of this build fails already here. Nor for
    // deleting: a Windows program's removal or rename of a file held open only takes effect when
    // it is closed (so the records written meanwhile would go with it), and is refused instead.
    return CreateFileA(systemPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                       nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Locks and empties a plain file just opened; InputError (the file closed) if it cannot.
void holdEmpty(HANDLE file, const std::string &path, const char *verb) {
    OVERLAPPED at{};
    at.OffsetHigh = kLockHigh;
    DWORD code = 0;
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
        code = GetLastError();
    else if (!SetEndOfFile(file))
        code = GetLastError();
    if (code == 0) return;
    CloseHandle(file);
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_SHARING_VIOLATION)
        throw InputError(inUse(path));
    throw InputError(std::string(verb) + path + ": " + windowsReason(code));
}

bool identity(HANDLE file, BY_HANDLE_FILE_INFORMATION *info) {
    return GetFileInformationByHandle(file, info) != 0;
}

}  // namespace

void refuseIfHeld(const std::string &path) {
    HANDLE file = CreateFileA(systemPath(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    OVERLAPPED at{};
    at.OffsetHigh = kLockHigh;
    const bool free =
        GetFileType(file) != FILE_TYPE_DISK ||
        LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at);
    CloseHandle(file);  // which lets the lock go
    if (!free) throw InputError(inUse(path));
}

RecordFile::RecordFile(const std::string &path) : path_(path) {
    HANDLE file = openRecords(path);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_SHARING_VIOLATION) throw InputError(inUse(path));
        throw InputError("cannot create " + path + ": " + windowsReason(code));
    }
    const DWORD type = GetFileType(file);
    if (type == FILE_TYPE_PIPE) {
        CloseHandle(file);
        throw InputError(refusedKind(path));
    }
    plain_ = type == FILE_TYPE_DISK;
    if (plain_) holdEmpty(file, path, "cannot create ");
    handle_ = reinterpret_cast<intptr_t>(file);
}

RecordFile::~RecordFile() {
    if (plain_) {
        looked_ = false;
        try {
            if (writeAnewIfMoved())
                fprintf(stderr,
                        "dravel-host: note: %s was removed or renamed; its records are "
                        "written anew there\n",
                        path_.c_str());
        } catch (const InputError &e) {
            fprintf(stderr, "dravel-host: %s\n", e.what());
        }
    }
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool RecordFile::writeAnewIfMoved() {
    // Each look at a file costs a round trip to Wine's server (about a millisecond), so the path
    // is looked at once a second at most, and at the end. The records are copied from the file
    // still held, so that those written before the look are kept all the same.
    const auto now = std::chrono::steady_clock::now();
    if (looked_ && now - lookedAt_ < std::chrono::seconds(1)) return false;
    looked_ = true;
    lookedAt_ = now;
    HANDLE held = reinterpret_cast<HANDLE>(handle_);
    BY_HANDLE_FILE_INFORMATION mine{}, named{};
    if (!identity(held, &mine)) return false;
    HANDLE probe = CreateFileA(systemPath(path_).c_str(), 0,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (probe != INVALID_HANDLE_VALUE) {
        const bool same = identity(probe, &named) &&
                          named.dwVolumeSerialNumber == mine.dwVolumeSerialNumber &&
                          named.nFileIndexHigh == mine.nFileIndexHigh &&
                          named.nFileIndexLow == mine.nFileIndexLow;
        CloseHandle(probe);
        if (same) return false;
    }
    HANDLE fresh = openRecords(path_);
    if (fresh == INVALID_HANDLE_VALUE)
        throw InputError(writtenAnew(path_, windowsReason(GetLastError())));
    if (GetFileType(fresh) != FILE_TYPE_DISK) {
        CloseHandle(fresh);
        throw InputError(writtenAnew(path_, "it is no longer a plain file"));
    }
    holdEmpty(fresh, path_, "cannot write anew ");
    std::string piece(kCopyPiece, '\0');
    for (uint64_t at = 0; at < size_;) {
        OVERLAPPED from{};
        from.Offset = static_cast<DWORD>(at);
        from.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD got = 0, put = 0;
        const DWORD want = static_cast<DWORD>(std::min<uint64_t>(kCopyPiece, size_ - at));
        if (!ReadFile(held, piece.data(), want, &got, &from) || got == 0 ||
            !WriteFile(fresh, piece.data(), got, &put, nullptr) || put != got) {
            const std::string why = windowsReason(GetLastError());
            SetFilePointer(fresh, 0, nullptr, FILE_BEGIN);
            SetEndOfFile(fresh);
            CloseHandle(fresh);
            throw InputError(writtenAnew(path_, why));
        }
        at += got;
    }
    CloseHandle(held);
    handle_ = reinterpret_cast<intptr_t>(fresh);
    return true;
}

bool RecordFile::append(std::string_view bytes) {
    const bool anew = plain_ && writeAnewIfMoved();
    HANDLE file = reinterpret_cast<HANDLE>(handle_);
    // One call writes it all; a short write happens only on an error, which the next call reports.
    for (size_t done = 0; done < bytes.size();) {
        DWORD wrote = 0;
        if (!WriteFile(file, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &wrote,
                       nullptr) ||
            wrote == 0) {
            const std::string why = windowsReason(GetLastError());
            LARGE_INTEGER whole;
            whole.QuadPart = static_cast<LONGLONG>(size_);
            if (SetFilePointerEx(file, whole, nullptr, FILE_BEGIN)) SetEndOfFile(file);
            throw InputError("cannot write " + path_ + ": " + why);
        }
        done += wrote;
    }
    size_ += bytes.size();
    return anew;
}

#else

namespace {

// The lock's byte: 2^46, far past any record, so that readers of the records never meet it.
// An open-file lock, not flock: Wine's LockFileEx takes a POSIX lock on the same byte, which an
// open-file lock sees and flock does not; and unlike a plain POSIX lock it is not let go when
// this process closes another descriptor of the file (a reader of the journal).
constexpr off_t kLockAt = off_t(1) << 46;

// Locks and empties a plain file just opened; InputError (the file closed) if it cannot.
void holdEmpty(int file, const std::string &path, const char *verb) {
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = kLockAt;
    range.l_len = 1;
    int why = 0;
    if (fcntl(file, F_OFD_SETLK, &range) != 0)
        why = errno;
    else if (ftruncate(file, 0) != 0)
        why = errno;
    if (why == 0) return;
    close(file);
    if (why == EAGAIN || why == EACCES) throw InputError(inUse(path));
    throw InputError(std::string(verb) + path + ": " + strerror(why));
}

}  // namespace

void refuseIfHeld(const std::string &path) {
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (file < 0) return;
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = kLockAt;
    range.l_len = 1;
    const bool held = fcntl(file, F_OFD_GETLK, &range) == 0 && range.l_type != F_UNLCK;
    close(file);
    if (held) throw InputError(inUse(path));
}

RecordFile::RecordFile(const std::string &path) : path_(path) {
    // Without waiting: opening a pipe for writing would wait for a reader.
    const int file = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
    if (file < 0) throw InputError("cannot create " + path + ": " + strerror(errno));
    struct stat what {};
    if (fstat(file, &what) == 0 && (S_ISFIFO(what.st_mode) || S_ISSOCK(what.st_mode))) {
        close(file);
        throw InputError(refusedKind(path));
    }
    // A device (/dev/null) is written as it is: nothing to lock or empty.
    plain_ = S_ISREG(what.st_mode);
    if (plain_) holdEmpty(file, path, "cannot create ");
    handle_ = file;
}

RecordFile::~RecordFile() { close(static_cast<int>(handle_)); }

bool RecordFile::writeAnewIfMoved() {
    const int held = static_cast<int>(handle_);
    struct stat mine {
    }, named{};
    if (fstat(held, &mine) != 0) return false;
    if (stat(path_.c_str(), &named) == 0 && named.st_dev == mine.st_dev &&
        named.st_ino == mine.st_ino)
        return false;
    const int fresh =
        open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
    if (fresh < 0) throw InputError(writtenAnew(path_, strerror(errno)));
    if (fstat(fresh, &named) != 0 || !S_ISREG(named.st_mode)) {
        close(fresh);
        throw InputError(writtenAnew(path_, "it is no longer a plain file"));
    }
    holdEmpty(fresh, path_, "cannot write anew ");
    std::string piece(kCopyPiece, '\0');
    for (uint64_t at = 0; at < size_;) {
        const ssize_t got =
            pread(held, piece.data(), std::min<uint64_t>(kCopyPiece, size_ - at), off_t(at));
        ssize_t put = got > 0 ? write(fresh, piece.data(), size_t(got)) : -1;
        if (got <= 0 || put != got) {
            const std::string why = got == 0 ? "the records ended early" : strerror(errno);
            const int emptied = ftruncate(fresh, 0);  // else it reads as a journal cut short
            static_cast<void>(emptied);
            close(fresh);
            throw InputError(writtenAnew(path_, why));
        }
        at += uint64_t(got);
    }
    close(held);
    handle_ = fresh;
    return true;
}

bool RecordFile::append(std::string_view bytes) {
    const bool anew = plain_ && writeAnewIfMoved();
    const int file = static_cast<int>(handle_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kWriteSeconds);
    // One call writes it all; a short write happens only on an error, which the next call reports.
    // A device that takes nothing (a terminal held by flow control) is waited on for
    // kWriteSeconds at most: a server stuck in a write would answer nothing and stop for no
    // signal.
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t wrote = write(file, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() > 0) {
                pollfd ready{file, POLLOUT, 0};
                poll(&ready, 1, static_cast<int>(left.count()) + 1);
                continue;
            }
            throw InputError("cannot write " + path_ + ": the write did not finish within " +
                             std::to_string(kWriteSeconds) + " s");
        }
        if (wrote <= 0) {
            const std::string why = wrote < 0 ? strerror(errno) : "nothing was written";
            if (plain_ && ftruncate(file, static_cast<off_t>(size_)) == 0)
                lseek(file, static_cast<off_t>(size_), SEEK_SET);
            throw InputError("cannot write " + path_ + ": " + why);
        }
        done += static_cast<size_t>(wrote);
    }
    size_ += bytes.size();
    return anew;
}

#endif

}  // namespace host_tool
