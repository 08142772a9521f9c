// Exports: the host finds the module by one exported record, so the built file exports that and
// nothing else, and a DLL imports only what every Windows host has. Both lists come from the
// build (DRAVEL_MODULE_EXPORTS, DRAVEL_MODULE_IMPORTS), which builds the module to them. Read
// from the module as loaded (a DLL's image in memory) or from its file (a shared object).
#include <ctype.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conformance/conformance.h"
#include "conformance/exports.h"
#include "standin/module_file.h"

namespace conformance {
namespace {

// A comma-separated list as the build gives it.
std::vector<std::string> listOf(const std::string &text) {
    std::vector<std::string> items;
    size_t from = 0;
    while (from <= text.size()) {
        size_t comma = text.find(',', from);
        if (comma == std::string::npos) comma = text.size();
        if (comma > from) items.push_back(text.substr(from, comma - from));
        from = comma + 1;
    }
    return items;
}

// An AddressSanitizer build gives each exported global an indicator symbol of its own.
constexpr char kSanitizerIndicatorPrefix[] = "__odr_asan.";

// DLL names compare without regard to case, as Windows loads them.
bool sameName(const std::string &a, const std::string &b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return tolower(static_cast<unsigned char>(x)) ==
                      tolower(static_cast<unsigned char>(y));
           });
}

TEST(Exports, OnlyTheDescriptorAndOnlySystemImports) {
    standin::ModuleFile module(modulePath());
    ASSERT_TRUE(module.ok()) << "the module does not load: " << module.status().text();
    Exports found = listExports(module);
    ASSERT_EQ(found.error, "") << "cannot list the exports";

    std::vector<std::string> expected = listOf(DRAVEL_MODULE_EXPORTS);
    const std::vector<std::string> &extra = allowedExtraExports();
    expected.insert(expected.end(), extra.begin(), extra.end());
    std::vector<std::string> names;
    for (const std::string &name : found.names)
        if (!name.starts_with(kSanitizerIndicatorPrefix)) names.push_back(name);
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    if (found.addresses >= 0) {
        EXPECT_EQ(found.addresses, static_cast<int>(found.names.size()))
            << "exported addresses; an export by ordinal alone has no name";
    }
    const std::vector<std::string> allowedImports = listOf(DRAVEL_MODULE_IMPORTS);
    for (const std::string &dll : found.imports) {
        bool allowed = std::any_of(allowedImports.begin(), allowedImports.end(),
                                   [&](const std::string &a) { return sameName(a, dll); });
        EXPECT_TRUE(allowed) << "imports " << dll << ", which a Windows host may not have";
    }
}

}  // namespace
}  // namespace conformance
