// HTTP requests through the server's reading of requests and its API: the input is the bytes a
// client sends on one connection (requests one after another while it is kept alive), answered
// as the server answers them, on the server session started again for each input.
#include <stdint.h>

#include <string>

#include "fuzz/live_support.h"
#include "fuzz/support.h"
#include "tools/dravel-host/http/http.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::keepModuleLoaded();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace host_tool;
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    Live &live = fuzz::freshLive();
    const std::vector<http::Response> answers = http::answerBytes(
        bytes, [&](const http::Request &request) { return live.handle(request); });
    for (const http::Response &answer : answers) {
        if (answer.status < 100 || answer.status > 599)
            fuzz::finding("an answer of status " + std::to_string(answer.status));
        if (answer.status >= 500)
            fuzz::finding("an answer " + std::to_string(answer.status) + ": " + answer.body);
        if (answer.contentType == "application/json")
            fuzz::checkJson(answer.body, "an answer " + std::to_string(answer.status));
    }
    fuzz::checkJournal(live);
    return 0;
}
