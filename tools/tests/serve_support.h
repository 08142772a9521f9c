// What the tests of dravel-host serve share: a server on a free loopback port inside the test
// program, on a thread of its own (every module call on it), with Beast's client through tools'
// http.h, and a page's pictures painted from the live channel's patches.
#pragma once

#include <string.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#elif __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif

#include "tools/dravel-host/commands/serve.h"
#include "tools/dravel-host/http/http.h"
#include "tools/dravel-host/picture/render.h"

namespace host_tool {

using nlohmann::json;

#if !defined(_WIN32) && __has_include(<valgrind/valgrind.h>)
inline bool underValgrind() { return RUNNING_ON_VALGRIND != 0; }
#else
inline bool underValgrind() { return false; }
#endif

// The module beside this program on Windows (the test is given its bare name), else as given.
inline std::string modulePath() {
#ifdef _WIN32
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, sizeof self);
    std::string folder = self;
    return folder.substr(0, folder.find_last_of("\\/") + 1) + DRAVEL_MODULE_PATH;
#else
    return DRAVEL_MODULE_PATH;
#endif
}

inline std::string scratch(const std::string &name) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "dravel-serve";
    std::filesystem::create_directories(folder);
    return (folder / (name + "-" +
                      std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".json"))
        .string();
}

class Serve : public ::testing::Test {
protected:
    void SetUp() override { start(quadLayout()); }

    void start(SessionFile session, size_t checkpointWork = Live::kCheckpointWork) {
        journal = scratch(::testing::UnitTest::GetInstance()->current_test_info()->name());
        live = std::make_unique<Live>(modulePath(), std::move(session), journal, checkpointWork);
        server = std::make_unique<http::Server>(
            "127.0.0.1", 0, [this](const http::Request &r) { return live->handle(r); },
            live->channelHandler());
        port = server->port();
        live->allowHosts({"127.0.0.1:" + std::to_string(port)});
        thread = std::thread([this] { server->run(false); });
        client = std::make_unique<http::Client>("127.0.0.1", port);
    }

    void TearDown() override {
        server->stop();
        thread.join();
        client.reset();
        server.reset();
        live.reset();  // closes the journal, which Windows will not remove or create again open
        std::error_code ignored;
        std::filesystem::remove(journal, ignored);
    }

    void restart(SessionFile session, size_t checkpointWork = Live::kCheckpointWork) {
        TearDown();
        start(std::move(session), checkpointWork);
    }

    http::Response post(const std::string &path, const json &body) {
        return client->send("POST", path, body.dump());
    }
    json state() { return json::parse(client->send("GET", "/api/state").body); }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }
    std::unique_ptr<http::ChannelClient> channel() {
        return std::make_unique<http::ChannelClient>("127.0.0.1", port, "/api/live", origin());
    }

    std::string journal;
    std::unique_ptr<Live> live;
    std::unique_ptr<http::Server> server;
    uint16_t port = 0;
    std::thread thread;
    std::unique_ptr<http::Client> client;
};

// What a page holds of each viewport: the pixels of every patch, painted where the patch says.
struct PageViews {
    std::map<int, Image> views;

    // Paints a patch; false when the message is none.
    bool paint(const http::ChannelClient::Message &m) {
        if (!m.binary) return false;
        auto word = [&](int k) {
            uint32_t v = 0;
            for (int b = 3; b >= 0; --b)
                v = v << 8 | static_cast<unsigned char>(m.bytes[4 * k + b]);
            return static_cast<int>(v);
        };
        EXPECT_EQ(word(0), 1) << "a patch";
        Image &image = views[word(1)];
        if (image.width != word(2) || image.height != word(3))
            image = {word(2), word(3), std::vector<uint8_t>(size_t(word(2)) * word(3) * 4)};
        const int x = word(4), y = word(5), w = word(6), h = word(7);
        EXPECT_EQ(m.bytes.size(), 32 + size_t(w) * h * 4);
        for (int row = 0; row < h; ++row)
            memcpy(&image.rgba[(size_t(y + row) * image.width + x) * 4],
                   &m.bytes[32 + size_t(row) * w * 4], size_t(w) * 4);
        boxes[word(1)].push_back({x, y, w, h});
        return true;
    }
    std::map<int, std::vector<Rect>> boxes;  // by viewport
};

inline json text(const http::ChannelClient::Message &m) {
    EXPECT_FALSE(m.binary);
    return json::parse(m.bytes, nullptr, false);
}

// Reads until a text message of the type, painting the patches before it.
inline json until(http::ChannelClient &c, PageViews &page, const std::string &type) {
    for (;;) {
        http::ChannelClient::Message m = c.read();
        if (m.closed) return nullptr;
        if (page.paint(m)) continue;
        json message = text(m);
        if (message["type"] == type) return message;
    }
}

}  // namespace host_tool
