/*
 * Works out the module's path and the scratch paths on first use and keeps them in function-local
 * statics, so later calls return references to the same strings.
 */
#include "fuzz/support.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <map>

namespace fuzz {

const std::string &modulePath() {
    static const std::string path = [] {
        if (const char *given = getenv("DRAVEL_FUZZ_MODULE")) return std::string(given);
        return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "kesmo_dravel.so")
            .string();
    }();
    return path;
}

namespace {

struct Scratch {
    std::filesystem::path folder;
    std::map<std::string, std::string> files;
    // Runs when scratchFile's static is destroyed. The error_code overload lets a removal that
    // fails be ignored instead of throwing out of a destructor.
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

}  // namespace

const std::string &scratchFile(const char *name) {
    static Scratch scratch;
    if (scratch.folder.empty()) {
        scratch.folder =
            std::filesystem::temp_directory_path() / ("dravel-fuzz-" + std::to_string(getpid()));
        std::filesystem::create_directories(scratch.folder);
    }
    // A repeated name finds its stored path. Map nodes stay put on insertion, so references
    // returned earlier remain valid.
    auto [at, added] = scratch.files.try_emplace(name);
    if (added) at->second = (scratch.folder / name).string();
    return at->second;
}

void finding(const std::string &what) {
    fprintf(stderr, "\n==== finding: %s\n", what.c_str());
    fflush(stderr);
    abort();
}

}  // namespace fuzz
