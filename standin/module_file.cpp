/*
 * Turns a library path, or a descriptor already in memory, into a started module whose servers can
 * be activated. The platform wrappers at the top give Windows and POSIX loaders one shape: a
 * handle or null, with the reason written to a string. The path constructor opens the library and
 * looks up the descriptor, then both constructors meet in start(), which checks the descriptor,
 * copies its server list and calls start-up. A failure is kept as a Status instead of thrown, so a
 * failed ModuleFile still exists and its destructor undoes just the steps that succeeded.
 */
#include "standin/module_file.h"

#include <stdio.h>

#include <fstream>
#include <map>
#include <memory>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace standin {
namespace {

// The result holds at most 255 characters; snprintf cuts longer text and still ends it with a
// zero. Values go through C varargs, so a std::string has to be passed as c_str().
std::string format(const char *pattern, auto... values) {
    char text[256];
    snprintf(text, sizeof text, pattern, values...);
    return text;
}

#ifdef _WIN32
std::string lastError() {
    // Read the code before anything else: later system calls, FormatMessageA included, may
    // overwrite the thread's last error.
    DWORD code = GetLastError();
    char text[512] = {};
    // IGNORE_INSERTS leaves placeholders such as %1 in the message as they are, since no arguments
    // are supplied for them. If no text is found the length is 0 and the result is just the
    // number, as in "error 193: ".
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, text, sizeof text, nullptr);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) text[--length] = 0;
    return format("error %lu: %s", static_cast<unsigned long>(code), text);
}

void *openLibrary(const std::string &path, std::string *why) {
    HMODULE library = LoadLibraryA(path.c_str());
    if (!library) *why = lastError();
    return reinterpret_cast<void *>(library);
}

void *findSymbol(void *library, const char *name, std::string *why) {
    FARPROC address = GetProcAddress(static_cast<HMODULE>(library), name);
    if (!address) *why = lastError();
    return reinterpret_cast<void *>(address);
}

void closeLibrary(void *library) { FreeLibrary(static_cast<HMODULE>(library)); }
#else
std::string lastError() {
    const char *text = dlerror();
    // dlerror may return null, and a std::string must not be built from a null pointer.
    return text ? text : "unknown error";
}

void *openLibrary(const std::string &path, std::string *why) {
    // RTLD_NOW resolves undefined symbols here, so a missing one fails the open step instead of a
    // later call into the module. RTLD_LOCAL keeps the module's exports out of the lookup for
    // libraries loaded afterwards, which matters because modules share the descriptor's symbol
    // name.
    void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) *why = lastError();
    return library;
}

void *findSymbol(void *library, const char *name, std::string *why) {
    // Clears any older error, so that the text read after a failed dlsym belongs to this lookup.
    dlerror();
    void *address = dlsym(library, name);
    if (!address) *why = lastError();
    return address;
}

void closeLibrary(void *library) { dlclose(library); }
#endif

// What kind of library the file is, from its header: the system's own message for a file of
// the wrong kind ("error 193", "invalid ELF header") says nothing a person can act on.
constexpr uint16_t kMachineI386 = 0x014C;
constexpr uint16_t kMachineAmd64 = 0x8664;
constexpr size_t kPeOffsetAt = 0x3C;
// Only this much of the file is read; a PE signature and machine word must lie within it to be
// recognised.
constexpr size_t kHeaderBytes = 4096;

// Explains a failed open from the file's first bytes. An empty result means there is nothing
// better to say than the loader's own message.
std::string kindAdvice(const std::string &path) {
    std::ifstream in(loaderPath(path), std::ios::binary);
    std::string head(kHeaderBytes, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // Shrinks the buffer to the bytes really read, so the size checks below see a short file as
    // short.
    head.resize(static_cast<size_t>(in.gcount()));
    // Reads past the end give 0, so a short file needs no check at each access. Going through
    // unsigned char keeps bytes of 0x80 and above from turning negative before they are shifted.
    auto byte = [&](size_t at) {
        return at < head.size() ? static_cast<unsigned char>(head[at]) : 0u;
    };
    // Little-endian, low byte first: the bytes 64 86 give 0x64 | 0x8600 = 0x8664, the AMD64
    // machine code.
    auto word = [&](size_t at) { return static_cast<uint16_t>(byte(at) | byte(at + 1) << 8); };
    const bool thisIs64 = sizeof(void *) == 8;
    // The literal is split because a hex escape takes as many hex digits as follow it, and the E
    // of ELF is one.
    if (head.size() >= 4 && head.compare(0, 4,
                                         "\x7f"
                                         "ELF") == 0) {
#ifdef _WIN32
        return "this is a Linux shared library; the Windows dravel-host.exe loads Windows DLLs "
               "(use the native dravel-host for a .so)";
#else
        // Byte 4 of an ELF header is its class: 2 means 64-bit, and any other value is treated as
        // 32-bit here.
        const bool is64 = byte(4) == 2;
        if (is64 != thisIs64)
            return std::string("this is a ") + (is64 ? "64" : "32") +
                   "-bit library; this host is " + (thisIs64 ? "64" : "32") + "-bit";
        // The width fits, so the cause lies elsewhere, for example a missing dependency, and
        // dlopen's own text describes it better.
        return "";
#endif
    }
    if (head.size() >= 2 && head.compare(0, 2, "MZ") == 0) {
        // The four bytes at 0x3C hold the offset of the PE header, little-endian. With 80 00 00 00
        // the offset is 128, the signature fills bytes 128 to 131 and the machine word starts at
        // 132.
        const size_t pe = byte(kPeOffsetAt) | byte(kPeOffsetAt + 1) << 8 |
                          byte(kPeOffsetAt + 2) << 16 |
                          static_cast<size_t>(byte(kPeOffsetAt + 3)) << 24;
        // Six bytes are needed: four of signature and two of machine word. The signature gets an
        // explicit length because a plain C string would end at its first zero byte.
        if (pe + 6 > head.size() || head.compare(pe, 4, std::string("PE\0\0", 4)) != 0)
            return "this is a Windows program file without a readable PE header (cut short?)";
        const uint16_t machine = word(pe + 4);
        const char *width = machine == kMachineAmd64  ? "64"
                            : machine == kMachineI386 ? "32"
                                                      : nullptr;
        if (!width) return "this is a Windows DLL for another kind of processor";
#ifdef _WIN32
        if ((machine == kMachineAmd64) != thisIs64)
            return std::string("this is a ") + width + "-bit module; use the " + width +
                   "-bit dravel-host.exe";
        return "the DLL is of this width but the system cannot map it: it may be cut short or "
               "damaged";
#else
        return std::string("this is a ") + width +
               "-bit Windows DLL; the native dravel-host loads Linux .so modules (run the "
               "Windows dravel-host.exe of that width under Wine)";
#endif
    }
    // Nothing could be read, so the file is missing, unreadable or empty. The stream state alone
    // would not tell, since reading a file shorter than the buffer also leaves it failed.
    if (!in && head.empty()) return "";
    return "this is not a shared library: it has neither an ELF nor a PE header";
}

}  // namespace

std::string Status::text() const { return ok() ? "ok" : step + ": " + message; }

// Returns at the first fault. The sync word comes first because the other fields mean nothing if
// this is not a descriptor. After a bad entry, the good entries before it stay in servers; a list
// without an end leaves servers empty.
Status inspectDescriptor(const lw::Descriptor *d, std::vector<Server> *servers) {
    servers->clear();
    if (!d) return {kStepCheck, "no descriptor"};
    if (d->sync != lw::kDescriptorSync)
        return {kStepCheck,
                format("sync word 0x%08X, expected 0x%08X", d->sync, lw::kDescriptorSync)};
    if (d->version != lw::kDescriptorVersion)
        return {kStepCheck, format("version %u, expected %u", d->version, lw::kDescriptorVersion)};
    if (d->machine != lw::kDescriptorMachine)
        return {kStepCheck,
                format("machine word 0x%X, expected 0x%X", d->machine, lw::kDescriptorMachine)};
#if UINTPTR_MAX > 0xFFFFFFFFu
    if (d->pad != 0) return {kStepCheck, format("pad bytes 0x%08X, expected zero", d->pad)};
#endif
    if (!d->startup) return {kStepCheck, "null start-up function"};
    if (!d->shutdown) return {kStepCheck, "null shut-down function"};
    if (!d->servers) return {kStepCheck, "null server list"};

    for (int i = 0; i < kMaxServers; ++i) {
        const lw::ServerEntry &e = d->servers[i];
        // The all-null test must precede the single-field tests, which would otherwise report the
        // end entry as broken. The end entry has to be among indices 0 to 63, so a valid list
        // holds at most 63 servers; an empty list is valid too.
        if (!e.className && !e.name && !e.activate && !e.reserved) return {};
        if (e.reserved) return {kStepServers, format("entry %d: reserved field is not null", i)};
        if (!e.className) return {kStepServers, format("entry %d: null class name", i)};
        if (!e.name) return {kStepServers, format("entry %d: null server name", i)};
        if (!e.activate) return {kStepServers, format("entry %d: null activation function", i)};
        servers->push_back({e.className, e.name, e.activate});
    }
    servers->clear();
    return {kStepServers, format("no end entry among the first %d entries", kMaxServers)};
}

// On Windows "/tmp/mod.dll" becomes "Z:\tmp\mod.dll", while a path that does not start with a
// slash passes unchanged. Natively "mod.so" becomes "./mod.so" and a path containing a slash stays
// as it is.
std::string loaderPath(const std::string &path) {
#ifdef _WIN32
    if (path.empty() || path[0] != '/') return path;
    std::string windows = "Z:" + path;
    for (char &c : windows)
        if (c == '/') c = '\\';
    return windows;
#else
    return path.find('/') == std::string::npos ? "./" + path : path;
#endif
}

ModuleFile::ModuleFile(const std::string &path) : path_(path) {
    std::string why;
    library_ = openLibrary(loaderPath(path), &why);
    if (!library_) {
        const std::string advice = kindAdvice(path);
        // The advice leads and the loader's own text follows in parentheses, so neither is lost.
        status_ = {kStepOpen, advice.empty() ? why : advice + " (" + why + ")"};
        return;
    }
    descriptor_ =
        static_cast<const lw::Descriptor *>(findSymbol(library_, kDescriptorSymbol, &why));
    if (!descriptor_) {
        status_ = {kStepFind, why};
        return;
    }
    start();
}

ModuleFile::ModuleFile(const lw::Descriptor *descriptor)
    : path_("(in process)"), descriptor_(descriptor) {
    start();
}

// Both constructors end here. A null from start-up counts as failure and leaves started_ false, so
// the destructor does not call shut-down for it.
void ModuleFile::start() {
    status_ = inspectDescriptor(descriptor_, &servers_);
    if (!status_.ok()) return;
    startupValue_ = descriptor_->startup();
    if (!startupValue_) {
        status_ = {kStepStartup, "start-up returned null"};
        return;
    }
    started_ = true;
}

ModuleFile::~ModuleFile() {
    // Shut-down must run before the library is released, because its code lives in that library.
    // An in-process module has no library_, so nothing is released for it.
    if (started_) descriptor_->shutdown(startupValue_);
    if (library_) closeLibrary(library_);
}

// Exact match, first entry wins. The pointer leads into servers_ and is good only while this
// ModuleFile lives.
const Server *ModuleFile::find(const std::string &className, const std::string &name) const {
    for (const Server &server : servers_)
        if (server.className == className && server.name == name) return &server;
    return nullptr;
}

Activation ModuleFile::activate(const std::string &className, const std::string &name,
                                int32_t version, lw::HostLookup *lookup, void *local,
                                void *serverData) const {
    Activation result;
    // A module that failed its ladder is treated as having no servers, even if servers_ was filled
    // before start-up failed, so no function of an unstarted module is called.
    const Server *server = ok() ? find(className, name) : nullptr;
    if (!server) {
        result.status = {kStepActivate, "no " + className + " server named \"" + name + "\""};
        return result;
    }
    result.code = server->activate(version, lookup, local, serverData);
    if (result.code != lw::kActivated)
        result.status = {kStepActivate,
                         format("%s \"%s\" returned %d for version %d", className.c_str(),
                                name.c_str(), result.code, version)};
    return result;
}

void *ModuleFile::symbol(const char *name) const {
    std::string ignored;
    return library_ ? findSymbol(library_, name, &ignored) : nullptr;
}

std::string ModuleFile::diskPath() const {
#ifdef _WIN32
    char file[MAX_PATH];
    if (library_)
        if (DWORD length = GetModuleFileNameA(static_cast<HMODULE>(library_), file, sizeof file);
            length > 0 && length < sizeof file)
            return std::string(file, length);
#endif
    return path_;
}

bool ModuleFile::resident(const std::string &path) {
#ifdef _WIN32
    return GetModuleHandleA(loaderPath(path).c_str()) != nullptr;
#else
    // RTLD_NOLOAD loads nothing, but for a library already present it returns a handle that counts
    // as one more reference. The dlclose gives that reference back; without it, asking would keep
    // the library loaded.
    void *library = dlopen(loaderPath(path).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (library) dlclose(library);
    return library != nullptr;
#endif
}

ModuleFile &sharedModule(const std::string &path) {
    static std::map<std::string, std::unique_ptr<ModuleFile>> loaded;
    // A new path gets a null slot, which the next line fills. A failed load is kept as well, so
    // later callers see the same status without a retry. The key is the text as given: "mod.so"
    // and "./mod.so" make two ModuleFiles, each with its own start-up.
    std::unique_ptr<ModuleFile> &module = loaded[path];
    if (!module) module = std::make_unique<ModuleFile>(path);
    return *module;
}

}  // namespace standin
