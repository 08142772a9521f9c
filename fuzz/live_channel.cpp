// The live channel's messages: the input is one message a line (a line that begins with a zero
// byte is sent as a binary message), taken by the server session's channel handler as the
// server takes them, with the idle work between. Every text the server sends back must be JSON,
// every patch must lie within its picture, and the journal must read back as the session.
#include <stdint.h>
#include <string.h>

#include <string>

#include "fuzz/live_support.h"
#include "fuzz/support.h"
#include "tools/dravel-host/http/http.h"

namespace {

constexpr int kIdleTurns = 16;  // idle calls after each message, at most

uint32_t word(const std::string &bytes, size_t k) {
    uint32_t w = 0;
    for (int b = 3; b >= 0; --b) w = w << 8 | static_cast<unsigned char>(bytes[4 * k + b]);
    return w;
}

class Channel : public host_tool::http::Channel {
public:
    void sendText(std::string text) override { fuzz::checkJson(text, "a message sent"); }
    void sendBinary(std::string bytes) override {
        if (bytes.size() < 32)
            fuzz::finding("a patch of " + std::to_string(bytes.size()) + " bytes");
        const uint64_t pictureWidth = word(bytes, 2), pictureHeight = word(bytes, 3);
        const uint64_t x = word(bytes, 4), y = word(bytes, 5), w = word(bytes, 6),
                       h = word(bytes, 7);
        if (word(bytes, 0) != 1 || x + w > pictureWidth || y + h > pictureHeight ||
            bytes.size() != 32 + w * h * 4)
            fuzz::finding("a patch of " + std::to_string(bytes.size()) + " bytes: box " +
                          std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) +
                          "x" + std::to_string(h) + " of a picture " +
                          std::to_string(pictureWidth) + "x" + std::to_string(pictureHeight));
    }
    bool inputWaiting() override { return false; }
    size_t queuedBytes() const override { return 0; }
    void wake() override {}
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::keepModuleLoaded();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace host_tool;
    Live &live = fuzz::freshLive();
    const http::ChannelHandler handler = live.channelHandler();
    Channel channel;
    handler.opened(channel);
    const std::string input(reinterpret_cast<const char *>(data), size);
    for (size_t at = 0; at <= input.size();) {
        size_t end = input.find('\n', at);
        if (end == std::string::npos) end = input.size();
        const bool binary = end > at && input[at] == '\0';
        handler.message(channel, input.substr(at + binary, end - at - binary), binary);
        for (int turn = 0; turn < kIdleTurns && handler.idle(channel) >= 0; ++turn) {}
        at = end + 1;
    }
    handler.closed(channel);
    fuzz::checkJournal(live);
    return 0;
}
