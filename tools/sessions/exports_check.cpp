// Check group Exports: the host finds the module by one exported record, so the built file
// exports `_mod_descrip` and nothing else, and a DLL imports only what every Windows host has.
// Read from the module as loaded (a DLL's image in memory) or from its file (a shared object).
#include <ctype.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "standin/module_file.h"
#include "tools/sessions/exports.h"
#include "tools/sessions/settings.h"

namespace sessions {
namespace {

inline constexpr char kExportName[] = "_mod_descrip";
// An AddressSanitizer build gives each exported global an indicator symbol of its own.
inline constexpr char kSanitizerIndicator[] = "__odr_asan._mod_descrip";
constexpr const char *kAllowedImports[] = {"KERNEL32.dll", "msvcrt.dll"};

// DLL names compare without regard to case, as Windows loads them.
bool sameName(const std::string &a, const std::string &b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return tolower(static_cast<unsigned char>(x)) ==
                      tolower(static_cast<unsigned char>(y));
           });
}

TEST(Exports, OnlyTheDescriptorAndOnlySystemImports) {
    standin::ModuleFile module(settings().modulePath);
    ASSERT_TRUE(module.ok()) << "the module does not load: " << module.status().text();
    Exports found = listExports(module);
    ASSERT_EQ(found.error, "") << "cannot list the exports";

    std::vector<std::string> names = found.names;
    std::erase(names, std::string(kSanitizerIndicator));
    EXPECT_EQ(names, std::vector<std::string>{kExportName});
    if (found.addresses >= 0) {
        EXPECT_EQ(found.addresses, static_cast<int>(found.names.size()))
            << "exported addresses; an export by ordinal alone has no name";
    }
    for (const std::string &dll : found.imports) {
        bool allowed = std::any_of(std::begin(kAllowedImports), std::end(kAllowedImports),
                                   [&](const char *a) { return sameName(a, dll); });
        EXPECT_TRUE(allowed) << "imports " << dll << ", which a Windows host may not have";
    }
}

}  // namespace
}  // namespace sessions
