// The failure-session reader: any JSON is a failure session or a refusal naming its place, and a
// failure session read, written out again, reads back to the same calls.
#include <stdint.h>

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "fuzz/support.h"
#include "tools/sessions/host_calls.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const nlohmann::json document = nlohmann::json::parse(data, data + size, nullptr, false);
    if (document.is_discarded()) return 0;
    sessions::FailureSession session;
    try {
        session = sessions::readFailureSession(document);
    } catch (const std::runtime_error &) {
        return 0;
    }
    const nlohmann::json written =
        sessions::failureSession(session.viewports, session.calls, session.failure, "");
    nlohmann::json again;
    try {
        const sessions::FailureSession back = sessions::readFailureSession(written);
        again = sessions::failureSession(back.viewports, back.calls, back.failure, "");
    } catch (const std::runtime_error &refused) {
        fuzz::finding(std::string("a failure session read, written out, is refused: ") +
                      refused.what() + "\n" + written.dump());
    }
    if (again.dump() != written.dump())
        fuzz::finding("a failure session written out reads back as another:\n" + written.dump() +
                      "\n" + again.dump());
    return 0;
}
