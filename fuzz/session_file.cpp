// The session file reader (journals included, which it reads too): any text is either a session
// or an InputError, and a session it read, written out again, reads back to the same session.
#include <stdint.h>

#include <string>

#include "fuzz/support.h"
#include "tools/dravel-host/files/files.h"
#include "tools/dravel-host/session/session_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace host_tool;
    const std::string text(reinterpret_cast<const char *>(data), size);
    SessionFile session;
    try {
        session = parseSession(text, "fuzz.json");
    } catch (const InputError &) {
        return 0;
    }
    const std::string written = writeSession(session);
    std::string again;
    try {
        again = writeSession(parseSession(written, "written.json"));
    } catch (const InputError &refused) {
        fuzz::finding(std::string("a session read, written out, is refused: ") + refused.what() +
                      "\n" + written);
    }
    if (again != written)
        fuzz::finding("a session written out reads back as another:\n" + written + "\n" + again);
    return 0;
}
