#include "conformance/conformance.h"

#include <random>
#include <system_error>

namespace conformance {

namespace {
std::string &path() {
    static std::string value;
    return value;
}

std::vector<std::string> &extraExports() {
    static std::vector<std::string> names;
    return names;
}

}  // namespace

void setModulePath(const std::string &value) { path() = value; }

void allowExtraExport(const std::string &name) { extraExports().push_back(name); }

const std::vector<std::string> &allowedExtraExports() { return extraExports(); }

const std::string &modulePath() { return path(); }

const standin::ModuleFile &module() { return standin::sharedModule(path()); }

FreshLoad::FreshLoad() {
    // The shared load says where the file lies: a Windows build is given the bare file name.
    const std::filesystem::path from = conformance::module().diskPath();
    // A name of its own, so that check programs running side by side never share a copy.
    copy_ = std::filesystem::temp_directory_path() /
            ("dravel_fresh_" + std::to_string(std::random_device{}()) + from.extension().string());
    std::error_code error;
    if (!std::filesystem::copy_file(from, copy_, std::filesystem::copy_options::overwrite_existing,
                                    error)) {
        why_ = "cannot copy " + from.string() + ": " + error.message();
        return;
    }
    module_ = std::make_unique<standin::ModuleFile>(copy_.string());
    if (!module_->ok()) why_ = module_->status().text();
}

FreshLoad::~FreshLoad() {
    module_.reset();
    std::error_code ignored;
    std::filesystem::remove(copy_, ignored);
}

}  // namespace conformance
