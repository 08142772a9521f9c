// The first thing a host does with the module file: open it, find the one exported record and read
// its first two words. Deliberately without the stand-in host and without host/interface.h, so
// that it proves the build on its own (compile, link, export, load, under Wine for the DLLs) and
// holds the record to the numbers the host expects rather than to our own declarations of them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

constexpr uint32_t kHostSync = 0x04121994;
constexpr uint32_t kHostDescriptorVersion = 3;

// A loaded module file, released when it goes out of scope.
class Library {
public:
    explicit Library(const char *path) {
#ifdef _WIN32
        handle_ = LoadLibraryA(path);
        if (!handle_) error_ = "LoadLibraryA failed, error " + std::to_string(GetLastError());
#else
        handle_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!handle_) error_ = dlerror();
#endif
    }
    ~Library() {
#ifdef _WIN32
        if (handle_) FreeLibrary(handle_);
#else
        if (handle_) dlclose(handle_);
#endif
    }
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;

    bool loaded() const { return handle_ != nullptr; }
    const std::string &error() const { return error_; }

    const void *find(const char *name) {
#ifdef _WIN32
        FARPROC symbol = GetProcAddress(handle_, name);
        if (!symbol) error_ = "GetProcAddress failed, error " + std::to_string(GetLastError());
        return reinterpret_cast<const void *>(symbol);
#else
        dlerror();
        void *symbol = dlsym(handle_, name);
        const char *why = dlerror();
        if (!symbol) error_ = why ? why : "the symbol's value is null";
        return symbol;
#endif
    }

private:
#ifdef _WIN32
    HMODULE handle_ = nullptr;
#else
    void *handle_ = nullptr;
#endif
    std::string error_;
};

struct ModuleFile {
    const char *variant;
    const char *path;
};

std::vector<ModuleFile> BuiltModules() {
    std::vector<ModuleFile> modules = {{"release", DRAVEL_MODULE_PATH}};
#ifdef DRAVEL_FAULTS_MODULE_PATH
    modules.push_back({"allocation faults", DRAVEL_FAULTS_MODULE_PATH});
#endif
    return modules;
}

TEST(Smoke, EveryBuiltModuleLoadsAndExportsItsDescriptor) {
    for (const ModuleFile &module : BuiltModules()) {
        SCOPED_TRACE(std::string(module.variant) + ": " + module.path);

        Library library(module.path);
        ASSERT_TRUE(library.loaded()) << library.error();
        const void *descriptor = library.find("_mod_descrip");
        ASSERT_NE(descriptor, nullptr) << library.error();

        uint32_t words[2];
        std::memcpy(words, descriptor, sizeof words);
        EXPECT_EQ(words[0], kHostSync);
        EXPECT_EQ(words[1], kHostDescriptorVersion);
    }
}

}  // namespace
