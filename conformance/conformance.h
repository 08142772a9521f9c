// The conformance checks: what any build of the module must do, observed through the binary
// interface the way the host observes it. Each GoogleTest suite here is one check group.
//
// The same groups run in two places: the CTest program conformance_test (against the module of
// its build) and `dravel-host validate --module PATH` (against any module file, each group in a
// child process of its own). So a check never names a build, only the module file it is given.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "standin/module_file.h"
#include "standin/session.h"

namespace conformance {

// The module file under test, set once by the program's main before the groups run.
void setModulePath(const std::string &path);
const std::string &modulePath();

// Exports a module file may have beyond the build's own list: a test build's hook, for the
// program that checks that build. Empty unless the program's main allows one.
void allowExtraExport(const std::string &name);
const std::vector<std::string> &allowedExtraExports();

// The module loaded once for the whole process; a check that needs a fresh load makes its own
// standin::ModuleFile or standin::Session from modulePath().
const standin::ModuleFile &module();

// A load of the module under test from a copy of its own, so that its module-wide records are
// as at load, whatever the checks before this one did with the shared load.
class FreshLoad {
public:
    FreshLoad();
    ~FreshLoad();
    FreshLoad(const FreshLoad &) = delete;
    FreshLoad &operator=(const FreshLoad &) = delete;

    bool ok() const { return why_.empty(); }
    const std::string &why() const { return why_; }
    const standin::ModuleFile &module() const { return *module_; }

private:
    std::filesystem::path copy_;
    std::unique_ptr<standin::ModuleFile> module_;
    std::string why_;
};

// The fixture of a group whose checks begin with one session on the module under test
// (`class Canvas : public StartedSession {};`, then TEST_F): started before the check, which ends
// there if it does not start, and ended after it. A check that needs its sessions otherwise (one
// a case, or a service withheld before the start) makes its own.
class StartedSession : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(s.start()) << s.status().text(); }
    standin::Session s{module()};
};

}  // namespace conformance
