#include "tools/dravel-host/files/files.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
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

std::string readFile(const std::string &path) {
    std::error_code error;
    fs::path file = fsPath(path);
    if (!fs::exists(file, error)) throw InputError("cannot read " + path + ": no such file");
    if (fs::is_directory(file, error)) throw InputError("cannot read " + path + ": it is a folder");
    std::ifstream in(file, std::ios::binary);
    if (!in) throw InputError("cannot read " + path + ": " + strerror(errno));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw InputError("cannot read " + path);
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

void OutputFolder::commit() {
    std::string why;
    std::vector<std::string> earlier;
    if (isFile(pathOf(kManifestName))) {
        std::string text = readFile(pathOf(kManifestName));
        for (size_t at = 0, end; at < text.size(); at = end + 1) {
            end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            std::string name = text.substr(at, end - at);
            // Only plain names in this folder: a manifest never sends a removal elsewhere.
            if (!name.empty() && name[0] != '#' && name.find_first_of("/\\:") == std::string::npos)
                earlier.push_back(name);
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
    std::error_code error;
    for (const std::string &name : earlier)
        if (std::find(writtenLower.begin(), writtenLower.end(), lower(name)) == writtenLower.end())
            fs::remove(fsPath((pathOf(name))), error);
    writeFileAtomically(pathOf(kManifestName), manifest);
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

#ifdef _WIN32

RecordFile::RecordFile(const std::string &path) : path_(path) {
    // Not shared for writing: a second writer's open fails while this one holds the file, and
    // only then is the file emptied.
    HANDLE file =
        CreateFileA(systemPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_SHARING_VIOLATION) throw InputError(inUse(path));
        throw InputError("cannot create " + path + ": " + windowsReason(code));
    }
    if (GetFileType(file) == FILE_TYPE_DISK && !SetEndOfFile(file)) {
        const DWORD code = GetLastError();
        CloseHandle(file);
        throw InputError("cannot create " + path + ": " + windowsReason(code));
    }
    handle_ = reinterpret_cast<intptr_t>(file);
}

RecordFile::~RecordFile() { CloseHandle(reinterpret_cast<HANDLE>(handle_)); }

void RecordFile::append(std::string_view bytes) {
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
}

#else

RecordFile::RecordFile(const std::string &path) : path_(path) {
    // Locked before it is emptied: a second writer is refused and takes nothing from the first.
    // The lock goes with the descriptor, so a writer killed in any way leaves none behind.
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (file < 0) throw InputError("cannot create " + path + ": " + strerror(errno));
    handle_ = file;
    // A device or a pipe (/dev/null) is written as it is: nothing to lock or empty.
    struct stat what {};
    if (fstat(file, &what) == 0 && !S_ISREG(what.st_mode)) return;
    if (flock(file, LOCK_EX | LOCK_NB) != 0) {
        const int why = errno;
        close(file);
        throw InputError(why == EWOULDBLOCK ? inUse(path)
                                            : "cannot lock " + path + ": " + strerror(why));
    }
    if (ftruncate(file, 0) != 0) {
        const int why = errno;
        close(file);
        throw InputError("cannot create " + path + ": " + strerror(why));
    }
}

RecordFile::~RecordFile() { close(static_cast<int>(handle_)); }

void RecordFile::append(std::string_view bytes) {
    const int file = static_cast<int>(handle_);
    // One call writes it all; a short write happens only on an error, which the next call reports.
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t wrote = write(file, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            const std::string why = wrote < 0 ? strerror(errno) : "nothing was written";
            if (ftruncate(file, static_cast<off_t>(size_)) == 0)
                lseek(file, static_cast<off_t>(size_), SEEK_SET);
            throw InputError("cannot write " + path_ + ": " + why);
        }
        done += static_cast<size_t>(wrote);
    }
    size_ += bytes.size();
}

#endif

}  // namespace host_tool
