// The server under a storm of requests.
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tools/dravel-host/engine/replay.h"
#include "tools/dravel-host/session/session_file.h"
#include "tools/tests/serve_support.h"

namespace host_tool {
namespace {

// Tens of thousands of requests, valid and malformed mixed, from a seed: every answer 2xx or 4xx,
// the server still answers, and its session still replays to its scene.
TEST_F(Serve, SurvivesARequestStorm) {
    // A fixed seed, so that every run sends the same storm: a failure replays as it was.
    const unsigned seed = 20261218u;
    std::mt19937 random(seed);
    auto pick = [&](int n) { return static_cast<int>(random() % unsigned(n)); };
    auto number = [&]() -> json {
        switch (pick(8)) {
        case 0: return "12";
        case 1: return nullptr;
        case 2: return 1e300;
        case 3: return -pick(50);
        default: return pick(700) + pick(4) * 0.25;
        }
    };
    const char *actions[] = {"down", "move", "move", "move", "move", "up", "drag"};
    const char *paths[] = {"/api/pointer",        "/api/control",     "/api/tool",
                           "/api/time",           "/api/canvas",      "/api/camera",
                           "/api/state",          "/api/scene.obj",   "/%2e%2e/x",
                           "/api/viewport/0.png", "/api/session.json"};
    // The storm proper is the native one. Under Wine each answer waits on Wine's loopback for a
    // millisecond or two, valgrind runs everything fifty times slower, and under the sanitizers a
    // request costs some fifty times what it does natively (their allocator and stack checks in
    // every layer of Asio, the tools unoptimised): there the same seed's first requests check that
    // the same paths hold, each path still many times over.
#if defined(_WIN32) || defined(__SANITIZE_ADDRESS__)
    const int kRequests = 2000;
#else
    const int kRequests = underValgrind() ? 2000 : 20000;
#endif
    int answered[6] = {};
    for (int i = 0; i < kRequests; ++i) {
        const int which = pick(100);
        std::string method = "POST", path, body;
        if (which < 70) {
            path = "/api/pointer";
            json b = {{"viewport", pick(9) == 0 ? number() : json(pick(4))},
                      {"action", actions[pick(7)]},
                      {"x", number()},
                      {"y", number()}};
            if (pick(20) == 0) b.erase("x");
            if (pick(30) == 0) b["extra"] = 1;
            body = b.dump();
        } else if (which < 80) {
            path = "/api/control";
            json b = {{"index", pick(4) - 1}};
            if (pick(3)) b["value"] = pick(3);
            body = b.dump();
        } else if (which < 98) {
            path = paths[pick(9)];
            if (path == "/api/state" || path == "/api/scene.obj") method = "GET";
            json b = {{"action", pick(2)   ? "reset"
                                 : pick(2) ? "copy"
                                           : "save-load"},
                      {"seconds", number()},
                      {"viewport", pick(5)},
                      {"index", pick(3)}};
            for (const char *key : {"action", "seconds", "viewport", "index"})
                if (pick(2)) b.erase(key);
            body = b.dump();
        } else if (pick(10) == 0) {
            method = "GET";
            path = paths[9 + pick(2)];  // pictures and the session now and then: they cost most
        } else {
            method = "GET";
            path = "/api/state";
        }
        if (pick(50) == 0) body = body.substr(0, body.size() / 2);  // cut short: not JSON
        http::Response r = client->send(method, path, body);
        ASSERT_TRUE(r.status >= 200 && r.status < 500)
            << "seed " << seed << ", request " << i << ": " << method << " " << path << " " << body
            << " -> " << r.status << " " << r.body;
        ++answered[r.status / 100];
    }
    // About a quarter of the requests are whole and valid, and most of the rest refused.
    EXPECT_GT(answered[2], kRequests / 8);
    EXPECT_GT(answered[4], kRequests / 20);
    // The same words through the live channel, a few actions a message: each message answered.
    auto c = channel();
    PageViews page;
    until(*c, page, "state");
    const char *words[] = {"pointer", "pointer", "pointer", "control", "camera", "tool",
                           "undo",    "redo",    "resize",  "time",    "fly"};
    for (int i = 0; i < kRequests / 20; ++i) {
        json batch = json::array();
        for (int k = pick(6); k >= 0; --k) {
            json a = {{"do", words[pick(11)]},
                      {"viewport", pick(9) == 0 ? number() : json(pick(4))},
                      {"action", actions[pick(6)]},
                      {"x", number()},
                      {"y", number()}};
            if (a["do"] == "control")
                a = {{"do", "control"}, {"index", pick(3)}, {"value", pick(2)}};
            if (a["do"] == "undo" || a["do"] == "redo") a = {{"do", a["do"]}};
            if (a["do"] == "resize")
                a = {{"do", "resize"},
                     {"viewport", pick(4)},
                     {"width", number()},
                     {"height", number()}};
            batch.push_back(a);
        }
        std::string message = json({{"seq", i}, {"actions", batch}}).dump();
        if (pick(40) == 0) message = message.substr(0, message.size() / 2);
        c->sendText(message);
        for (;;) {
            http::ChannelClient::Message m = c->read();
            ASSERT_FALSE(m.closed) << "seed " << seed << ", message " << i << ": " << message;
            if (page.paint(m)) continue;
            const json answer = text(m);
            if (answer["type"] == "error") break;
            if (answer["type"] != "ack") continue;
            for (const json &e : answer["errors"])
                ASSERT_LT(e["status"].get<int>(), 500)
                    << "seed " << seed << ", message " << i << ": " << message << " -> " << answer;
            break;
        }
    }
    json s = state();
    EXPECT_GT(s["steps"].get<int>(), 100);
    const std::string obj = client->send("GET", "/api/scene.obj").body;
    const SessionFile saved =
        parseSession(client->send("GET", "/api/session.json").body, "session.json");
    // Pictures painted on from the one before, through the storm, against ones painted afresh.
    // (Asked for before the replay: the replay's host takes the module's services over.)
    std::vector<std::string> pngs;
    for (size_t v = 0; v < saved.viewports.size(); ++v)
        pngs.push_back(client->send("GET", "/api/viewport/" + std::to_string(v) + ".png").body);
    std::map<std::string, Image> images;
    ReplayHooks hooks;
    hooks.picture = [&](const Picture &p) { images[p.name] = p.image; };
    EXPECT_EQ(replay(saved, modulePath(), hooks).obj, obj) << "seed " << seed;
    for (size_t v = 0; v < saved.viewports.size(); ++v)
        EXPECT_TRUE(encodePngFast(images.at(saved.viewports[v].name)) == pngs[v]) << v;
}

}  // namespace
}  // namespace host_tool
