#include "conformance/conformance.h"

namespace conformance {

namespace {
std::string &path() {
    static std::string value;
    return value;
}
}  // namespace

void setModulePath(const std::string &value) { path() = value; }

const std::string &modulePath() { return path(); }

const standin::ModuleFile &module() { return standin::sharedModule(path()); }

}  // namespace conformance
