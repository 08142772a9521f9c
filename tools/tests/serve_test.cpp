// dravel-host serve, over real HTTP: a server on a free loopback port inside this process, on a
// thread of its own (every module call on it), and Beast's client through tools' http.h.
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#ifndef _WIN32
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include "stb_image.h"

#include "tools/dravel-host/commands/serve.h"
#include "tools/dravel-host/engine/replay.h"
#include "tools/dravel-host/files/files.h"
#include "tools/dravel-host/http/http.h"
#include "tools/dravel-host/session/journal.h"
#include "tools/dravel-host/session/session_file.h"
#include "tools/tests/serve_support.h"

namespace host_tool {
namespace {

// Freeze Frame puts a stroke's points where the first view shows them at depth 0.5: in the
// default layout that is the perspective camera's target distance, and whatever pixel of the
// perspective view a point was drawn at, it lies within the top, front and right views.
TEST(QuadLayout, FreezesWhatThePerspectiveViewShowsIntoTheOtherViews) {
    const SessionFile layout = quadLayout();
    standin::Viewports views;
    std::vector<standin::Viewport> cameras;
    for (const NamedViewport &v : layout.viewports) cameras.push_back(v.viewport);
    views.set(cameras);
    const standin::Viewport &perspective = cameras.at(0);
    standin::Vec3 middle;
    views.toWorld(0, perspective.width / 2.0, perspective.height / 2.0, 0.5, &middle);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(middle[k], perspective.camera.target[k], 1e-9);
    for (double x : {0.0, 0.5, 1.0})
        for (double y : {0.0, 0.5, 1.0}) {
            standin::Vec3 world;
            views.toWorld(0, x * perspective.width, y * perspective.height, 0.5, &world);
            for (int v = 1; v < views.count(); ++v) {
                standin::Vec3 window;
                views.toWindow(v, world, &window);
                EXPECT_TRUE(window[0] >= 0 && window[0] <= cameras[v].width && window[1] >= 0 &&
                            window[1] <= cameras[v].height)
                    << layout.viewports[v].name << " shows (" << x << ", " << y << ") at ("
                    << window[0] << ", " << window[1] << ")";
            }
        }
}

// The example file is this layout, so that `run` and `serve` start alike.
TEST(QuadLayout, IsTheExampleFile) {
    EXPECT_EQ(writeSession(readSession(DRAVEL_EXAMPLES "/quad.json")), writeSession(quadLayout()));
}

// An error's text goes out as valid JSON whatever it holds.
TEST(HttpErrorBody, IsValidJsonForAnyText) {
    for (const std::string why :
         {std::string("plain"), std::string("a \"quote\" and a \\"),
          std::string("line\nbreak\ttab\r"), std::string("nul \0 bell \x07", 12)}) {
        const json body = json::parse(http::errorBody(why), nullptr, false);
        ASSERT_FALSE(body.is_discarded()) << http::errorBody(why);
        EXPECT_EQ(body["error"], why);
    }
}

#ifndef _WIN32
// A descriptor table the clients have filled: a server in a child process with few descriptors
// left, and more idle connections than it can hold. A new client still gets its answer, and
// each failed accept freed a descriptor or paused: the loop never spins on EMFILE.
TEST(HttpServer, ServesANewClientWhenIdleOnesHoldEveryDescriptor) {
    if (underValgrind()) GTEST_SKIP() << "a forked server under valgrind";
#ifdef __SANITIZE_ADDRESS__
    // The sanitizers probe memory through a pipe of their own: with no descriptor left, a probe
    // fails and is reported as a finding in the server, which there is none of.
    GTEST_SKIP() << "the sanitizers' own checks need descriptors";
#endif
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        http::Server *self = nullptr;
        http::Server server("127.0.0.1", 0, [&](const http::Request &) {
            return http::Response{200, "text/plain", std::to_string(self->acceptFailures()), ""};
        });
        self = &server;
        const int lowest = open("/dev/null", O_RDONLY);
        close(lowest);
        const rlimit few{rlim_t(lowest + 6), rlim_t(lowest + 6)};
        setrlimit(RLIMIT_NOFILE, &few);
        const uint16_t port = server.port();
        if (write(ready[1], &port, sizeof port) != sizeof port) _exit(1);
        server.run(false);
        _exit(0);
    }
    uint16_t port = 0;
    ASSERT_EQ(read(ready[0], &port, sizeof port), ssize_t(sizeof port));
    close(ready[0]);
    close(ready[1]);
    auto connect = [&] {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
        return fd;
    };
    constexpr int kIdle = 40;
    const auto began = std::chrono::steady_clock::now();
    std::vector<int> idle;
    for (int i = 0; i < kIdle; ++i) idle.push_back(connect());
    const int asking = connect();
    const std::string request = "GET /failures HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(write(asking, request.data(), request.size()), ssize_t(request.size()));
    std::string answer;
    const auto deadline = began + std::chrono::seconds(60);
    for (char chunk[4096]; std::chrono::steady_clock::now() < deadline;) {
        pollfd wait{asking, POLLIN, 0};
        if (poll(&wait, 1, 100) <= 0) continue;
        const ssize_t n = read(asking, chunk, sizeof chunk);
        if (n <= 0) break;
        answer.append(chunk, size_t(n));
    }
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - began)
                             .count();
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    for (int fd : idle) close(fd);
    close(asking);
    ASSERT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    const long long failures = std::stoll(answer.substr(answer.find("\r\n\r\n") + 4));
    // Each failure closed an idle connection (at most one for each the clients opened) or paused
    // at least 10 ms.
    EXPECT_LE(failures, kIdle + 1 + ms / 10) << "in " << ms << " ms";
}
#endif

// Undo and redo of any step, through a session long enough to have checkpoints: the state after
// each is what a fresh replay of the session without the undone steps gives, pictures included,
// and the journal replays to it too.
TEST_F(Serve, UndoAndRedoGiveWhatTheSessionWithoutTheStepsGives) {
    // Strokes of 40 points, zigzagging between two pixels 11 apart: the module keeps each one.
    // Given as the start's steps, which the server takes as steps like any other; a checkpoint
    // every 2,000 calls falls before the 50th step (Paint and 49 strokes of 41 calls).
    constexpr size_t kCheckpointWork = 2000;
    SessionFile start = quadLayout();
    Step paint{};
    paint.kind = Step::Kind::paint;
    paint.on = true;
    start.steps.push_back(paint);
    for (int k = 0; k < 60; ++k) {
        Step stroke{};
        stroke.kind = Step::Kind::stroke;
        const double x = 40 + 24 * (k % 20), y = 40 + 30 * (k / 20);
        for (int p = 0; p < 40; ++p) stroke.points.push_back({x + 11 * (p % 2), y + 11 * (p % 2)});
        start.steps.push_back(stroke);
    }
    restart(std::move(start), kCheckpointWork);
    ASSERT_EQ(post("/api/control", {{"index", 1}}).status, 200);  // Freeze Frame
    ASSERT_EQ(post("/api/resize", {{"viewport", 1}, {"width", 300}, {"height", 200}}).status, 200);
    auto shown = [&]() {
        std::vector<std::string> pngs;
        for (int v = 0; v < 4; ++v)
            pngs.push_back(client->send("GET", "/api/viewport/" + std::to_string(v) + ".png").body);
        return pngs;
    };
    auto fresh = [&](const SessionFile &session) {
        std::map<std::string, Image> images;
        ReplayHooks hooks;
        hooks.picture = [&](const Picture &p) { images[p.name] = p.image; };
        const std::string obj = replay(session, modulePath(), hooks).obj;
        std::vector<std::string> pngs;
        for (const NamedViewport &v : session.viewports)
            pngs.push_back(encodePngFast(images.at(v.name)));
        return std::make_pair(obj, pngs);
    };
    struct Case {
        const char *what;
        std::vector<const char *> calls;
        int steps;
    } const cases[] = {
        {"the resize and the freeze undone", {"/api/undo", "/api/undo"}, 61},
        {"strokes taken back past the checkpoint at step 50",
         std::vector<const char *>(13, "/api/undo"), 48},
        {"redone, up to it again", {"/api/redo", "/api/redo"}, 50},
        {"a new step forgets what could be redone", {"/api/tool"}, 51},
    };
    // What the server shows after each case; replayed only once the server is done with, as a
    // replay in this process takes the module's services over.
    struct Seen {
        std::string session, obj, journal;
        std::vector<std::string> pngs;
    };
    std::vector<Seen> seen;
    for (const Case &c : cases) {
        for (const char *path : c.calls) {
            const json body =
                std::string(path) == "/api/tool" ? json{{"action", "reset"}} : json::object();
            ASSERT_EQ(post(path, body).status, 200) << c.what << ": " << path;
        }
        EXPECT_EQ(state()["steps"], c.steps) << c.what;
        seen.push_back({client->send("GET", "/api/session.json").body,
                        client->send("GET", "/api/scene.obj").body, readFile(journal), shown()});
    }
    EXPECT_EQ(post("/api/redo", json::object()).status, 409) << "nothing to redo";
    for (size_t k = 0; k < seen.size(); ++k) {
        const char *what = cases[k].what;
        const auto [obj, pictures] = fresh(parseSession(seen[k].session, "session.json"));
        EXPECT_EQ(seen[k].obj, obj) << what;
        for (int v = 0; v < 4; ++v)
            EXPECT_TRUE(seen[k].pngs[v] == pictures[v]) << what << ", viewport " << v;
        EXPECT_EQ(replay(parseSession(seen[k].journal, "journal"), modulePath()).obj, obj)
            << what << ": the journal replays to it";
    }
}

// The page, the state and each action a page sends, answered 200 in that order.
TEST_F(Serve, AnswersThePageTheStateAndEveryAction) {
    struct Good {
        const char *method, *target, *body, *type, *contains;
    } const cases[] = {
        {"GET", "/", "", "text/html", "<script type=\"module\" src=\"main.js\""},
        {"GET", "/index.html?x=1", "", "text/html", "<html"},
        {"GET", "/main.js", "", "text/javascript", "fetch"},
        {"GET", "/camera.js", "", "text/javascript", "export function"},
        {"GET", "/page.css", "", "text/css", "{"},
        {"GET", "/api/state", "", "application/json", "\"title\":\"DravelOut\""},
        {"POST", "/api/control", R"({"index": 0, "value": 1})", "application/json", "steps"},
        {"POST", "/api/pointer", R"({"viewport": 0, "action": "down", "x": 100, "y": 100})",
         "application/json", "\"result\":1"},
        {"POST", "/api/pointer", R"({"viewport": 0, "action": "move", "x": 130.5, "y": 120})",
         "application/json", "\"result\":0"},
        {"POST", "/api/pointer", R"({"viewport": 0, "action": "up", "x": 130.5, "y": 120})",
         "application/json", "\"result\":0"},
        {"POST", "/api/time", R"({"seconds": 1.5})", "application/json", "steps"},
        {"POST", "/api/camera",
         R"({"viewport": 2, "camera": {"kind": "orthographic", "eye": [0, 0, 9],
             "target": [1, 0, 0], "height": 12, "near": 0, "far": 30}})",
         "application/json", "steps"},
        {"POST", "/api/canvas", R"({"action": "copy"})", "application/json", "steps"},
        {"POST", "/api/canvas", R"({"action": "save-load"})", "application/json", "steps"},
        {"POST", "/api/tool", R"({"action": "reset"})", "application/json", "steps"},
        {"POST", "/api/control", R"({"index": 1})", "application/json", "steps"},
        {"GET", "/api/viewport/3.png", "", "image/png", "PNG"},
        {"GET", "/api/scene.obj", "", "text/plain", "o dravelObj_0"},
        {"GET", "/api/session.json", "", "application/json", "\"do\":\"redraw\""},
    };
    for (const Good &c : cases) {
        http::Response r = client->send(c.method, c.target, c.body);
        EXPECT_EQ(r.status, 200) << c.method << " " << c.target << ": " << r.body;
        EXPECT_EQ(r.contentType.rfind(c.type, 0), 0u) << c.target << ": " << r.contentType;
        EXPECT_NE(r.body.find(c.contains), std::string::npos) << c.target << ": " << r.body;
    }
    json s = state();
    EXPECT_EQ(s["width"], moduleWidth());
    EXPECT_EQ(s["viewports"].size(), 4u);
    EXPECT_EQ(s["viewports"][2]["camera"]["height"], 12.0);
    EXPECT_EQ(s["time"], 1.5);
    EXPECT_EQ(s["steps"], 8);    // the drag is one step
    EXPECT_EQ(s["strokes"], 0);  // reset
    // The panel is the one built for the canvas copied last, its check box as the host made it.
    EXPECT_EQ(s["panel"]["controls"][0],
              json({{"index", 0}, {"type", "check box"}, {"label", "Paint"}, {"value", 0}}));
    EXPECT_EQ(s["panel"]["controls"][1]["type"], "button");
    ASSERT_EQ(s["objects"].size(), 1u);
    EXPECT_EQ(s["objects"][0], json({{"name", "dravelObj_0"}, {"points", 0}, {"polygons", 0}}))
        << "the freeze came after the reset";
}

// Each refusal names the field at fault, and leaves the session as it was.
TEST_F(Serve, RefusesBadRequestsNamingTheField) {
    struct Bad {
        const char *method, *target, *body;
        int status;
        const char *error;  // in the error text
    } const cases[] = {
        {"POST", "/api/pointer", "{\"viewport\": 0,", 400, "body: not JSON"},
        {"POST", "/api/pointer", "[1, 2]", 400, "body: expected a JSON object"},
        {"POST", "/api/pointer", R"({"action": "down", "x": 1, "y": 1})", 400, "viewport: missing"},
        {"POST", "/api/pointer", R"({"viewport": 4, "action": "down", "x": 1, "y": 1})", 400,
         "viewport: 4 is out of range; the viewports are 0 to 3"},
        {"POST", "/api/pointer", R"({"viewport": -1, "action": "down", "x": 1, "y": 1})", 400,
         "viewport: -1 is out of range"},
        {"POST", "/api/pointer", R"({"viewport": 0.5, "action": "down", "x": 1, "y": 1})", 400,
         "viewport: must be a whole number"},
        {"POST", "/api/pointer", R"({"viewport": "0", "action": "down", "x": 1, "y": 1})", 400,
         "viewport: must be a whole number"},
        {"POST", "/api/pointer", R"({"viewport": 0, "action": "drag", "x": 1, "y": 1})", 400,
         "action: must be one of \"down\", \"move\", \"up\""},
        {"POST", "/api/pointer", R"({"viewport": 0, "action": "down", "x": "1", "y": 1})", 400,
         "x: must be a number"},
        // JSON has no infinity; a number too big for a double is refused by the parser.
        {"POST", "/api/pointer", R"({"viewport": 0, "action": "down", "x": 1, "y": 1e999})", 400,
         "body: not JSON"},
        {"POST", "/api/pointer", R"({"viewport": 0, "action": "down", "x": 1e9, "y": 1})", 400,
         "x: must lie within"},
        {"POST", "/api/pointer", R"({"viewport": 0, "action": "down", "x": 1, "y": 1, "z": 0})",
         400, "z: unknown field"},
        {"POST", "/api/control", R"({"index": 2, "value": 1})", 400,
         "index: 2 is out of range; the controls are 0 to 1"},
        {"POST", "/api/control", R"({"index": 0})", 400,
         "value: missing; \"Paint\" is a check box"},
        {"POST", "/api/control", R"({"index": 0, "value": 2})", 400, "value: must be 0 or 1"},
        {"POST", "/api/control", R"({"index": 1, "value": 1})", 400,
         "value: \"Freeze Frame\" is a button"},
        {"POST", "/api/tool", R"({"action": "undo"})", 400, "action: must be one of \"reset\""},
        {"POST", "/api/time", R"({"seconds": null})", 400,
         "seconds: a time from 0 to 1,000,000 seconds"},
        {"POST", "/api/time", R"({"seconds": 1e300})", 400,
         "seconds: a time from 0 to 1,000,000 seconds"},
        {"POST", "/api/canvas", R"({})", 400, "action: missing"},
        {"POST", "/api/camera", R"({"viewport": 0})", 400, "camera: missing"},
        {"POST", "/api/camera",
         R"({"viewport": 0, "camera": {"kind": "perspective", "eye": [0, 5, 0],
             "target": [0, 0, 0], "up": [0, 1, 0], "fov": 60, "near": 0.5, "far": 50}})",
         400, "camera: \"up\""},
        {"POST", "/api/camera",
         R"({"viewport": 0, "camera": {"kind": "perspective", "eye": [1, 5, 0],
             "target": [0, 0, 0], "fov": 200, "near": 0.5, "far": 50}})",
         400, "camera: \"fov\""},
        {"GET", "/api/viewport/4.png", "", 400, "viewport: out of range"},
        {"GET", "/api/viewport/99999999999.png", "", 400, "viewport: out of range"},
        {"GET", "/api/viewport/x.png", "", 404, "no such page"},
        {"GET", "/api/nothing", "", 404, "no such page: /api/nothing"},
        {"GET", "/../etc/passwd", "", 404, "no such page"},
        {"GET", "/%2e%2e/%2e%2e/etc/passwd", "", 404, "no such page"},
        {"GET", "/page.js/../index.html", "", 404, "no such page"},
        {"GET", "/.%2E/tools/dravel-host/page/index.html", "", 404, "no such page"},
        {"GET", "//etc/passwd", "", 404, "no such page"},
        {"GET", "/C:/Windows/win.ini", "", 404, "no such page"},
        {"GET", "/api/pointer", "", 405, "/api/pointer takes POST only"},
        {"POST", "/api/state", "{}", 405, "/api/state takes GET only"},
        {"DELETE", "/", "", 405, "GET only"},
    };
    const std::string before = client->send("GET", "/api/session.json").body;
    for (const Bad &c : cases) {
        http::Response r = client->send(c.method, c.target, c.body);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.target << " " << c.body;
        json error = json::parse(r.body, nullptr, false);
        ASSERT_TRUE(error.is_object() && error["error"].is_string()) << r.body;
        EXPECT_NE(error["error"].get<std::string>().find(c.error), std::string::npos)
            << c.target << " " << c.body << ": " << r.body;
    }
    http::Response plain =
        client->send("POST", "/api/tool", R"({"action": "reset"})", "text/plain");
    EXPECT_EQ(plain.status, 415) << "a form or text post from another site's page";
    EXPECT_EQ(client->send("GET", "/api/session.json").body, before);
}

// Every checked range of a request at both ends, just inside and just outside, and requests taken
// as documented: each inside one is taken, each outside one refused, and the session the server
// saves from what it took is one that run reads.
TEST_F(Serve, TakesEachRangeToItsEdgesAndNoFurther) {
    const std::string camera =
        R"("kind": "orthographic", "eye": [0, 0, 1e6], "target": [0, 0, -1e6], "up": [1e6, 0, 0],)"
        R"( "near": -1e6, "far": 1e6)";
    struct Case {
        const char *target;
        std::string body;
        int status;
        const char *contentType = "application/json";
    } const cases[] = {
        {"/api/control", R"({"index": 0, "value": 1})", 200},
        {"/api/control", R"({"index": 0, "value": 0})", 200},
        {"/api/control", R"({"index": 0, "value": -1})", 400},
        {"/api/control", R"({"index": 1})", 200},
        {"/api/control", R"({"index": -1})", 400},
        {"/api/control", R"({"index": 0, "value": 1})", 200, "application/json; charset=utf-8"},
        {"/api/pointer", R"({"viewport": 0, "action": "down", "x": -100000, "y": 100000})", 200},
        {"/api/pointer", R"({"viewport": 0, "action": "move", "x": 100000, "y": -100000})", 200},
        {"/api/pointer", R"({"viewport": 0, "action": "move", "x": -100000.00001, "y": 0})", 400},
        {"/api/pointer", R"({"viewport": 0, "action": "move", "x": 0, "y": 100000.00001})", 400},
        {"/api/pointer", R"({"viewport": 3, "action": "up", "x": 0, "y": 0})", 200},
        {"/api/time", R"({"seconds": 0})", 200},
        {"/api/time", R"({"seconds": 1e6})", 200},
        {"/api/time", R"({"seconds": -1e-9})", 400},
        {"/api/time", R"({"seconds": -1e300})", 400},
        {"/api/time", R"({"seconds": 1000000.001})", 400},
        {"/api/resize", R"({"viewport": 0, "width": 1, "height": 1})", 200},
        {"/api/resize", R"({"viewport": 3, "width": 8192, "height": 2048})", 200},
        {"/api/resize", R"({"viewport": 0, "width": 0, "height": 1})", 400},
        {"/api/resize", R"({"viewport": 0, "width": 1, "height": 8193})", 400},
        {"/api/resize", R"({"viewport": 0, "width": 8193, "height": 1})", 400},
        {"/api/resize", R"({"viewport": 0, "width": 1, "height": 0})", 400},
        {"/api/resize", R"({"viewport": 0, "width": 8192, "height": 2049})", 400},
        {"/api/camera", R"({"viewport": 1, "camera": {)" + camera + R"(, "height": 1e-6}})", 200},
        {"/api/camera", R"({"viewport": 1, "camera": {)" + camera + R"(, "height": 1e6}})", 200},
        {"/api/camera", R"({"viewport": 1, "camera": {)" + camera + R"(, "height": 9.99e-7}})",
         400},
        {"/api/camera", R"({"viewport": 1, "camera": {)" + camera + R"(, "height": 1000000.001}})",
         400},
        {"/api/camera", R"({"viewport": 1, "camera": {)" + camera + R"(, "height": 2, "zoom": 2}})",
         400},
    };
    size_t taken = 0;
    for (const Case &c : cases) {
        const http::Response r = client->send("POST", c.target, c.body, c.contentType);
        EXPECT_EQ(r.status, c.status)
            << c.target << " " << c.body << " (" << c.contentType << "): " << r.body;
        taken += r.status == 200;
    }
    // The press and its move are one stroke, and the second camera of viewport 1 takes the
    // first's place.
    EXPECT_EQ(state()["steps"], taken - 2);
    const std::string saved = client->send("GET", "/api/session.json").body;
    EXPECT_NO_THROW(parseSession(saved, "saved.json")) << saved;
    EXPECT_NO_THROW(readSession(journal));
}

// A drag under way is in the journal as soon as each of its calls is answered, before any other
// request: a server killed in the middle of it loses none of the drag.
TEST_F(Serve, JournalsADragInProgressBeforeAnyOtherRequest) {
    ASSERT_EQ(post("/api/control", {{"index", 0}, {"value", 1}}).status, 200);
    for (auto [action, x] : {std::pair{"down", 10}, {"move", 40}, {"move", 90}})
        ASSERT_EQ(
            post("/api/pointer", {{"viewport", 0}, {"action", action}, {"x", x}, {"y", x}}).status,
            200);
    const SessionFile journaled = parseSession(readFile(journal), "journal");
    ASSERT_EQ(journaled.steps.size(), 2u);
    const Step &drag = journaled.steps[1];
    EXPECT_EQ(drag.kind, Step::Kind::stroke);
    EXPECT_FALSE(drag.up);
    ASSERT_EQ(drag.points.size(), 3u);
    EXPECT_EQ(drag.points[2].x, 90);
}

// What the HTTP layer refuses before any handler: raw bytes on a connection of their own.
TEST_F(Serve, RefusesWhatIsNoFairRequest) {
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    struct Raw {
        const char *what;
        std::string bytes;
        int status;
        const char *says = "\"error\"";
    } const cases[] = {
        {"a path over the header limit",
         "GET /" + std::string(20000, 'a') + " HTTP/1.1\r\n" + host + "\r\n", 431},
        {"a body over 1 MiB",
         "POST /api/time HTTP/1.1\r\n" + host +
             "Content-Type: application/json\r\nContent-Length: 2097152\r\n\r\n" +
             std::string(2097152, ' '),
         413},
        {"a declared body over 1 MiB, none sent",
         "POST /api/time HTTP/1.1\r\n" + host + "Content-Length: 99999999999\r\n\r\n", 413},
        {"a header just under the limit",
         "GET /" + std::string(http::kMaxHeader - 64 - host.size(), 'a') + " HTTP/1.1\r\n" + host +
             "\r\n",
         404},
        {"not HTTP", "\x16\x03\x01 hello\r\n\r\n", 400},
        {"a bad header line", "GET / HTTP/1.1\r\n" + host + "no colon here\r\n\r\n", 400},
        {"another site's name for this address",
         "GET /api/state HTTP/1.1\r\nHost: evil.example\r\n\r\n", 403},
        {"a raw dot-dot path", "GET /../../etc/passwd HTTP/1.1\r\n" + host + "\r\n", 404},
        {"a target that is no path", "GET state HTTP/1.1\r\n" + host + "\r\n", 400},
        {"a second Host, another site's",
         "GET /api/state HTTP/1.1\r\n" + host + "Host: evil.example\r\n\r\n", 400,
         "Host: given 2 times; a request names its server once"},
        {"an empty Host", "GET /api/state HTTP/1.1\r\nHost: \r\n\r\n", 400,
         "Host: empty; a request names the server it is sent to"},
        {"HTTP/1.1 with no Host", "GET /api/state HTTP/1.1\r\n\r\n", 400,
         "Host: missing; an HTTP/1.1 request names the server it is sent to"},
    };
    for (const Raw &c : cases) {
        http::Response r = client->raw(c.bytes);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
        EXPECT_NE(r.body.find(c.says), std::string::npos) << c.what << ": " << r.body;
        // No answer of this server, a refusal included, may be framed by another origin's page.
        EXPECT_EQ(r.headers.find("X-Frame-Options")->second, "DENY") << c.what;
        EXPECT_EQ(r.headers.find("Content-Security-Policy")->second, "frame-ancestors 'none'")
            << c.what;
    }
    for (const char *path : {"/", "/page.js", "/api/state", "/api/viewport/0.png", "/nothing"}) {
        const http::Response r = client->send("GET", path);
        ASSERT_EQ(r.headers.count("X-Frame-Options"), 1u) << path;
        EXPECT_EQ(r.headers.find("X-Frame-Options")->second, "DENY") << path;
        EXPECT_EQ(r.headers.find("Content-Security-Policy")->second, "frame-ancestors 'none'")
            << path;
    }
    EXPECT_EQ(client->send("GET", "/api/state").status, 200);
}

// Every form of request HTTP allows gets its proper answer, never a 500: a target in absolute
// form (still held to the Host check), OPTIONS, HEAD as GET without the body, the media type
// by its name with parameters, and a number past 64 bits named as it was sent.
TEST_F(Serve, AnswersEveryFormOfRequestHttpAllows) {
    const std::string self = "127.0.0.1:" + std::to_string(port);
    const std::string host = "Host: " + self + "\r\n";
    struct Raw {
        std::string request;
        int status;
        const char *body, *allow;  // in the body, the Allow header
    } const cases[] = {
        {"GET http://" + self + "/api/state HTTP/1.1\r\n" + host, 200, "\"viewports\"", ""},
        {"GET HTTP://" + self + "/api/stats?x=1 HTTP/1.1\r\n" + host, 200, "median_ms", ""},
        {"GET http://evil.example/api/state HTTP/1.1\r\n" + host, 403, "evil.example", ""},
        {"GET http://" + self + " HTTP/1.1\r\n" + host, 200, "<html", ""},
        {"OPTIONS * HTTP/1.1\r\n" + host, 204, "", "GET, HEAD, POST"},
        {"OPTIONS /api/pointer HTTP/1.1\r\n" + host, 204, "", "POST"},
        {"GET * HTTP/1.1\r\n" + host, 400, "target: \\\"*\\\" is not a path", ""},
        {"GET " + self + "/api/state HTTP/1.1\r\n" + host, 400, "is not a path", ""},
        {"DELETE /api/state HTTP/1.1\r\n" + host, 405, "takes GET only", "GET, HEAD"},
    };
    for (const Raw &c : cases) {
        http::Response r = client->raw(c.request + "Connection: close\r\n\r\n");
        EXPECT_EQ(r.status, c.status) << c.request << r.body;
        EXPECT_NE(r.body.find(c.body), std::string::npos) << c.request << r.body;
        EXPECT_EQ(r.allow, c.allow) << c.request;
    }
    for (const char *path : {"/api/state", "/", "/api/viewport/0.png"}) {
        const http::Response get = client->send("GET", path), head = client->send("HEAD", path);
        EXPECT_EQ(head.status, 200) << path;
        EXPECT_EQ(head.contentType, get.contentType) << path;
        EXPECT_EQ(head.body, "") << path;
    }
    EXPECT_EQ(client->send("HEAD", "/api/pointer").allow, "POST");
    const std::string reset = R"({"action": "reset"})";
    for (auto [type, status] : {std::pair{"application/json; charset=utf-8", 200},
                                {"Application/JSON", 200},
                                {"application/jsonp", 415},
                                {"application/json-seq", 415},
                                {"text/plain; application/json", 415}})
        EXPECT_EQ(client->send("POST", "/api/tool", reset, type).status, status) << type;
    const http::Response huge =
        client->send("POST", "/api/pointer",
                     R"({"viewport": 18446744073709551615, "action": "down", "x": 1, "y": 1})");
    EXPECT_EQ(huge.status, 400);
    EXPECT_NE(huge.body.find("viewport: 18446744073709551615 is out of range"), std::string::npos)
        << huge.body;
}

// The pictures serve keeps are bounded: a resize that would take the viewports past it is refused
// with 507 and a message, and changes nothing.
TEST_F(Serve, RefusesToKeepMorePicturesThanItsBound) {
    auto resize = [&](int viewport, int side) {
        return post("/api/resize", {{"viewport", viewport}, {"width", side}, {"height", side}});
    };
    ASSERT_EQ(resize(0, 4096).status, 200);
    const http::Response past = resize(1, 4096);
    EXPECT_EQ(past.status, 507);
    EXPECT_NE(past.body.find("the viewports would hold 34066432 pixels together, more than serve "
                             "keeps pictures of (33554432, 4 bytes each)"),
              std::string::npos)
        << past.body;
    EXPECT_EQ(state()["viewports"][1]["width"], 640);
    EXPECT_EQ(resize(1, 4000).status, 200);

    // And a session of more viewports than it shows is refused whole, in one line.
    SessionFile many = quadLayout();
    while (many.viewports.size() <= live::kMaxViewports)
        many.viewports.push_back(many.viewports[1]);
    try {
        Live refused(modulePath(), std::move(many), journal + ".many");
        ADD_FAILURE() << "a session of 33 viewports was served";
    } catch (const InputError &e) {
        EXPECT_STREQ(e.what(), "the session has 33 viewports; serve shows at most 32");
    }
}

// A server on a loopback address answers only to that address and localhost, whichever loopback
// address it is, on the default port with or without it (a browser leaves it out); on any other
// address it answers to any name.
TEST(ServeHostNames, HoldTheHostCheckOnEveryLoopbackAddress) {
    using Names = std::set<std::string>;
    EXPECT_EQ(http::hostNames("127.0.0.1", 80),
              (Names{"127.0.0.1:80", "localhost:80", "127.0.0.1", "localhost"}));
    EXPECT_EQ(http::hostNames("127.0.0.1", 8080), (Names{"127.0.0.1:8080", "localhost:8080"}));
    EXPECT_EQ(http::hostNames("127.0.0.2", 8080), (Names{"127.0.0.2:8080", "localhost:8080"}));
    EXPECT_EQ(http::hostNames("::1", 80),
              (Names{"[::1]:80", "localhost:80", "[::1]", "localhost"}));
    EXPECT_EQ(http::hostNames("::ffff:127.0.0.1", 443),
              (Names{"[::ffff:127.0.0.1]:443", "localhost:443"}));
    for (const char *open : {"0.0.0.0", "::", "192.168.1.5"})
        EXPECT_EQ(http::hostNames(open, 80), Names{});
}

// A drag sent call by call replays to the same module calls: the same OBJ to the byte and the
// same pictures, for a drag left unfinished, a press with no release before it, an up away from
// the last move, moves with the pen up, and a camera change between strokes.
TEST_F(Serve, ItsSessionReplaysToTheSameSceneAndPictures) {
    // The page asks for the picture after every move: each one starts from the one before.
    auto pointer = [&](int viewport, const char *action, double x, double y) {
        http::Response r =
            post("/api/pointer", {{"viewport", viewport}, {"action", action}, {"x", x}, {"y", y}});
        ASSERT_EQ(r.status, 200) << r.body;
        for (int v : {0, viewport})
            ASSERT_EQ(client->send("GET", "/api/viewport/" + std::to_string(v) + ".png").status,
                      200);
    };
    ASSERT_EQ(post("/api/control", {{"index", 0}, {"value", 1}}).status, 200);
    pointer(0, "move", 5, 5);  // the pen is up
    pointer(0, "down", 100.25, 100);
    for (int i = 1; i <= 12; ++i) pointer(0, "move", 100.25 + 17 * i, 100 + 11.5 * i);
    pointer(0, "down", 300, 200);  // no up before this press
    pointer(0, "move", 340, 260);
    pointer(1, "move", 380, 300);  // the same drag, over another viewport
    pointer(0, "up", 390, 310);    // released elsewhere
    ASSERT_EQ(post("/api/camera", {{"viewport", 0},
                                   {"camera",
                                    {{"kind", "perspective"},
                                     {"eye", {3, 7, 9}},
                                     {"target", {0, 1, 0}},
                                     {"fov", 45},
                                     {"near", 0.5},
                                     {"far", 60}}}})
                  .status,
              200);
    pointer(2, "down", 50, 60);
    pointer(2, "move", 80, 95);                                   // left unfinished
    ASSERT_EQ(post("/api/control", {{"index", 1}}).status, 200);  // Freeze Frame

    const std::string obj = client->send("GET", "/api/scene.obj").body;
    std::vector<std::string> pngs;
    for (int v = 0; v < 4; ++v)
        pngs.push_back(client->send("GET", "/api/viewport/" + std::to_string(v) + ".png").body);
    EXPECT_NE(obj.find("o dravelObj_0"), std::string::npos);

    const SessionFile saved =
        parseSession(client->send("GET", "/api/session.json").body, "session.json");
    // A replay hands each picture on as it is made; the last of each name is the one written.
    std::map<std::string, Image> images;
    ReplayHooks hooks;
    hooks.picture = [&](const Picture &p) { images[p.name] = p.image; };
    Replay again = replay(saved, modulePath(), hooks);
    EXPECT_EQ(again.obj, obj);
    ASSERT_EQ(again.pictures.size(), 4u);
    for (int v = 0; v < 4; ++v)
        EXPECT_TRUE(encodePngFast(images.at(again.pictures[v].name)) == pngs[v]) << v;

    // The journal holds the same steps, and replays to the same scene on its own.
    const SessionFile journal = readSession(this->journal);
    EXPECT_EQ(journal.steps.size(), state()["steps"].get<size_t>());
    EXPECT_EQ(replay(journal, modulePath()).obj, obj);
}

// A journal that cannot take a record (a full disk) refuses the action with 503 and the module
// never gets it; the session goes on once writing works again, and the journal replays to just
// what the page shows: the same scene and the same picture.
TEST_F(Serve, AnActionTheJournalCannotTakeNeverReachesTheModule) {
    std::atomic<bool> failing{false};
    std::atomic<int> records{0};
    live->journal().fault = [&]() -> std::string {
        return failing && ++records % 3 != 0 ? "No space left on device" : "";
    };
    auto act = [&](const std::string &path, const json &body) {
        const http::Response r = post(path, body);
        // A redo after an undo the journal refused finds nothing to put back.
        if (r.status == 409) EXPECT_NE(r.body.find("no edit taken back"), std::string::npos);
        if (r.status != 200 && r.status != 409) {
            EXPECT_EQ(r.status, 503) << path << " " << r.body;
            const std::string why = json::parse(r.body, nullptr, false).value("error", "");
            EXPECT_NE(why.find("journal: cannot write " + journal + ": No space left on device"),
                      std::string::npos)
                << r.body;
        }
        return r.status;
    };
    auto pointer = [&](int viewport, const char *action, double x, double y) {
        return act("/api/pointer",
                   {{"viewport", viewport}, {"action", action}, {"x", x}, {"y", y}});
    };
    ASSERT_EQ(act("/api/control", {{"index", 0}, {"value", 1}}), 200);
    failing = true;
    int refused = 0;
    for (int stroke = 0; stroke < 4; ++stroke) {
        refused += pointer(0, "down", 100 + 40 * stroke, 100) != 200;
        for (int i = 1; i <= 12; ++i)
            refused += pointer(0, "move", 100 + 40 * stroke + 3 * i, 100 + 9 * i) != 200;
        refused += pointer(0, "up", 100 + 40 * stroke + 36, 208) != 200;
        refused += act("/api/time", {{"seconds", stroke + 1}}) != 200;
        refused += act(stroke % 2 ? "/api/redo" : "/api/undo", json::object()) != 200;
    }
    ASSERT_GT(refused, 10);
    failing = false;
    ASSERT_EQ(act("/api/control", {{"index", 1}}), 200);  // Freeze Frame, with what the module has
    const std::string obj = client->send("GET", "/api/scene.obj").body;
    const std::string png = client->send("GET", "/api/viewport/0.png").body;

    SessionFile replayed = readSession(journal);
    EXPECT_EQ(writeSession(replayed), writeSession(live->session()));
    Step redraw{};
    redraw.kind = Step::Kind::redraw;
    redraw.picture = "perspective";
    replayed.steps.push_back(redraw);
    std::string picture;
    ReplayHooks hooks;
    hooks.picture = [&](const Picture &p) { picture = encodePngFast(p.image); };
    EXPECT_EQ(replay(replayed, modulePath(), hooks).obj, obj);
    EXPECT_TRUE(picture == png) << "the journal's replay draws another picture";
}

// A saved session given back with --session goes on where it stopped.
TEST_F(Serve, ContinuesASavedSession) {
    ASSERT_EQ(post("/api/control", {{"index", 0}, {"value", 1}}).status, 200);
    for (auto [action, x] : {std::pair{"down", 10}, {"move", 40}, {"up", 40}})
        ASSERT_EQ(
            post("/api/pointer", {{"viewport", 1}, {"action", action}, {"x", x}, {"y", x}}).status,
            200);
    const std::string saved = client->send("GET", "/api/session.json").body;
    restart(parseSession(saved, "saved.json"));
    json s = state();
    EXPECT_EQ(s["strokes"], 1);
    EXPECT_EQ(s["panel"]["controls"][0]["value"], 1);
    EXPECT_EQ(s["steps"], 2 + 4);  // and a redraw of each viewport
}

// A drag through the live channel: one message a frame, each answered with the pixels that
// changed, which, painted one over the other, give the picture the host renders.
TEST_F(Serve, LiveChannelDrawsAndSendsWhatChanged) {
    auto c = channel();
    PageViews page;
    until(*c, page, "state");  // a new page gets every picture, then the state
    ASSERT_EQ(page.views.size(), 4u);
    c->sendText(R"({"seq": 1, "actions": [{"do": "control", "index": 0, "value": 1},
                    {"do": "pointer", "viewport": 0, "action": "down", "x": 100, "y": 100}]})");
    json ack = until(*c, page, "ack");
    EXPECT_EQ(ack["seq"], 1);
    EXPECT_EQ(ack["results"][1]["result"], 1) << ack;
    EXPECT_EQ(ack["errors"], json::array());
    for (int frame = 0; frame < 5; ++frame) {
        json moves = json::array();
        for (int k = 1; k <= 3; ++k) {
            const int step = frame * 3 + k;
            moves.push_back({{"do", "pointer"},
                             {"viewport", 0},
                             {"action", "move"},
                             {"x", 100 + 12 * step},
                             {"y", 100 + (step % 2 ? 12 : 0)}});
        }
        page.boxes.clear();
        c->sendText(json({{"seq", 2 + frame}, {"actions", moves}}).dump());
        ack = until(*c, page, "ack");
        EXPECT_EQ(ack["seq"], 2 + frame);
        ASSERT_EQ(page.boxes[0].size(), 1u) << "the dragged view once, before the answer";
        EXPECT_LT(page.boxes[0][0].width * page.boxes[0][0].height, 640 * 400 / 4)
            << "a move sends what it changed, not the picture";
    }
    c->sendText(R"({"seq": 9, "actions": [{"do": "pointer", "viewport": 0, "action": "up",
                    "x": 280, "y": 112}]})");
    until(*c, page, "ack");
    until(*c, page, "state");
    EXPECT_EQ(state()["steps"], 2) << "the drag is one step";
    for (int v = 0; v < 4; ++v) {
        const std::string png =
            client->send("GET", "/api/viewport/" + std::to_string(v) + ".png").body;
        int w, h, n;
        unsigned char *pixels =
            stbi_load_from_memory(reinterpret_cast<const unsigned char *>(png.data()),
                                  static_cast<int>(png.size()), &w, &h, &n, 4);
        ASSERT_TRUE(pixels);
        const Image &shown = page.views[v];
        EXPECT_TRUE(w == shown.width && h == shown.height &&
                    memcmp(pixels, shown.rgba.data(), shown.rgba.size()) == 0)
            << "viewport " << v << ": the page's pixels are the host's picture";
        stbi_image_free(pixels);
    }
}

// A message the channel cannot take gets a reason and the channel serves on; one over the size
// limit closes that channel (1009) and the server serves the next; another site's page is refused.
TEST_F(Serve, LiveChannelRefusesMalformedMessages) {
    auto c = channel();
    PageViews page;
    until(*c, page, "state");
    struct Bad {
        const char *message;
        bool binary;
        const char *why;
    } const cases[] = {
        {R"({"seq": 1, "actions": []})", true, "must be text"},
        {"{\"seq\": 1, \"actions\": [", false, "not JSON"},
        {R"({"seq": 1, "actions": {"do": "undo"}})", false, "must be a JSON object"},
        {R"([1, 2])", false, "must be a JSON object"},
        {R"({"seq": 1, "actions": [{"do": "fly"}]})", false, "is not an action"},
        {R"({"seq": 1, "actions": [7]})", false, "do: missing"},
        {R"({"seq": 1, "actions": [{"do": "pointer", "viewport": 9, "action": "down",
             "x": 1, "y": 1}]})",
         false, "viewport: 9 is out of range"},
        {R"({"seq": 1, "actions": [{"do": "pointer", "viewport": 0, "action": "hover",
             "x": 1, "y": 1}]})",
         false, "action: must be one of"},
    };
    for (const Bad &bad : cases) {
        if (bad.binary)
            c->sendBinary(bad.message);
        else
            c->sendText(bad.message);
        http::ChannelClient::Message m = c->read();
        while (page.paint(m)) m = c->read();
        const json answer = text(m);
        EXPECT_NE(answer.dump().find(bad.why), std::string::npos)
            << bad.message << " -> " << answer;
    }
    EXPECT_EQ(state()["steps"], 0) << "nothing refused became a step";
    c->sendText(std::string(http::kMaxMessage + 1, ' '));
    http::ChannelClient::Message closed = c->read();
    while (!closed.closed && page.paint(closed)) closed = c->read();
    EXPECT_TRUE(closed.closed);
    EXPECT_EQ(closed.closeCode, 1009) << "message too big";
    auto next = channel();
    PageViews again;
    EXPECT_FALSE(until(*next, again, "state").is_null()) << "the server serves on";
    // Far over the limit, still being sent when the server refuses it: the server reads it to
    // its end before it closes, so that the close frame reaches the page (a socket closed with
    // bytes unread is reset, and the page would see 1006).
    next->sendText(std::string(8 * http::kMaxMessage, ' '));
    http::ChannelClient::Message tooBig = next->read();
    while (!tooBig.closed && again.paint(tooBig)) tooBig = next->read();
    EXPECT_TRUE(tooBig.closed);
    EXPECT_EQ(tooBig.closeCode, 1009) << "message too big";
    EXPECT_THROW(http::ChannelClient("127.0.0.1", port, "/api/live", "http://evil.example"),
                 std::runtime_error);
    EXPECT_EQ(client->send("GET", "/api/live").status, 426) << "not a WebSocket";
}

// Two pages at once: while one draws, the other's press is refused with its note and takes no
// step; the first page's window closing in the middle of its drag ends the stroke as a release,
// after which the other draws.
TEST_F(Serve, TwoPagesDrawOneAtATime) {
    auto left = channel(), right = channel();
    PageViews leftPage, rightPage;
    until(*left, leftPage, "state");
    until(*right, rightPage, "state");
    left->sendText(R"({"seq": 1, "actions": [{"do": "control", "index": 0, "value": 1},
                    {"do": "pointer", "viewport": 0, "action": "down", "x": 100, "y": 100},
                    {"do": "pointer", "viewport": 0, "action": "move", "x": 130, "y": 130}]})");
    ASSERT_EQ(until(*left, leftPage, "ack")["errors"], json::array());
    right->sendText(R"({"seq": 1, "actions": [
                    {"do": "pointer", "viewport": 1, "action": "down", "x": 50, "y": 50}]})");
    const json refused = until(*right, rightPage, "ack");
    ASSERT_EQ(refused["errors"].size(), 1u) << refused;
    EXPECT_EQ(refused["errors"][0]["status"], 409);
    EXPECT_EQ(refused["errors"][0]["error"], "another window is drawing");
    EXPECT_EQ(state()["steps"], 2);

    left.reset();  // the window closes with its button still down
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    json steps;
    do {
        steps = json::parse(client->send("GET", "/api/session.json").body)["steps"];
    } while (steps.size() > 1 && steps[1].value("up", true) == false &&
             std::chrono::steady_clock::now() < deadline);
    ASSERT_EQ(steps.size(), 6u) << steps;  // the stroke and a redraw of each view
    EXPECT_EQ(steps[1].value("up", true), true) << "ended as a release";
    right->sendText(R"({"seq": 2, "actions": [
                    {"do": "pointer", "viewport": 1, "action": "down", "x": 50, "y": 50},
                    {"do": "pointer", "viewport": 1, "action": "up", "x": 50, "y": 50}]})");
    EXPECT_EQ(until(*right, rightPage, "ack")["errors"], json::array());
    EXPECT_EQ(state()["steps"], 3);
}

// The picture the host gives of a viewport now, as GET /api/viewport/I.png sends it.
Image hostPicture(http::Client &client, int viewport) {
    const std::string png =
        client.send("GET", "/api/viewport/" + std::to_string(viewport) + ".png").body;
    int w = 0, h = 0, n = 0;
    unsigned char *pixels =
        stbi_load_from_memory(reinterpret_cast<const unsigned char *>(png.data()),
                              static_cast<int>(png.size()), &w, &h, &n, 4);
    Image image{w, h, {}};
    if (pixels) image.rgba.assign(pixels, pixels + size_t(w) * h * 4);
    stbi_image_free(pixels);
    return image;
}

// Every page sees what is drawn: a press and a release are answered in order (every patch, then
// the ack, then the state); a page opened once pictures exist gets every view whole; and a page
// that watches while another draws, its boxes merged over several frames, holds the host's
// pictures.
TEST_F(Serve, EveryPageSeesWhatIsDrawn) {
    auto first = channel();
    PageViews firstPage;
    until(*first, firstPage, "state");
    // The message's answers, in the order they came, up to the state.
    auto answers = [&](http::ChannelClient &c, PageViews &page) {
        std::string order;
        for (;;) {
            const http::ChannelClient::Message m = c.read();
            if (m.closed) return order + "closed";
            if (page.paint(m)) {
                order += "patch ";
                continue;
            }
            const std::string type = text(m).value("type", "");
            order += type;
            if (type == "state") return order;
            order += " ";
        }
    };
    auto drag = [&](int seq, int x, bool press, bool release) {
        json actions = json::array();
        if (press)
            actions.push_back(
                {{"do", "pointer"}, {"viewport", 0}, {"action", "down"}, {"x", x}, {"y", 100}});
        for (int k = 1; k <= 4; ++k)
            actions.push_back({{"do", "pointer"},
                               {"viewport", 0},
                               {"action", "move"},
                               {"x", x + 12 * k},
                               {"y", 100 + 15 * k}});
        if (release)
            actions.push_back(
                {{"do", "pointer"}, {"viewport", 0}, {"action", "up"}, {"x", x + 48}, {"y", 160}});
        return json({{"seq", seq}, {"actions", actions}}).dump();
    };
    first->sendText(R"({"seq": 1, "actions": [{"do": "control", "index": 0, "value": 1}]})");
    answers(*first, firstPage);
    const std::regex inOrder("(patch )+ack state");
    first->sendText(drag(2, 100, true, false));
    EXPECT_TRUE(std::regex_match(answers(*first, firstPage), inOrder));
    first->sendText(drag(3, 148, false, true));
    EXPECT_TRUE(std::regex_match(answers(*first, firstPage), inOrder));

    auto second = channel();
    PageViews secondPage;
    until(*second, secondPage, "state");
    for (int v = 0; v < 4; ++v) {
        const Image host = hostPicture(*client, v);
        ASSERT_EQ(secondPage.boxes[v].size(), 1u) << "viewport " << v;
        EXPECT_EQ(secondPage.boxes[v][0], (Rect{0, 0, host.width, host.height})) << "whole";
        EXPECT_TRUE(secondPage.views[v].rgba == host.rgba) << "viewport " << v;
    }
    first->sendText(drag(4, 300, true, false));
    answers(*first, firstPage);
    first->sendText(drag(5, 348, false, true));
    answers(*first, firstPage);
    // A last change the second page can tell from those before it.
    first->sendText(R"({"seq": 6, "actions": [{"do": "time", "seconds": 7}]})");
    answers(*first, firstPage);
    while (until(*second, secondPage, "state")["state"]["time"] != 7) {}
    for (int v = 0; v < 4; ++v)
        EXPECT_TRUE(secondPage.views[v].rgba == hostPicture(*client, v).rgba) << "viewport " << v;
}

// A page that stops reading is sent no more pictures once it has fallen behind, and then its
// views whole once it reads again: its pixels are the host's. Past the pages the server serves
// at once, a new page is refused in words, and taken again once one has closed.
TEST_F(Serve, APageThatFallsBehindCatchesUpAndPagesAreBounded) {
    ASSERT_EQ(post("/api/resize", {{"viewport", 2}, {"width", 2048}, {"height", 1024}}).status,
              200);
    auto late = channel();
    const json camera = state()["viewports"][2]["camera"];
    for (int k = 0; k < 24; ++k) {  // each a picture painted afresh, 8 MiB whole
        json moved = camera;
        moved["height"] = camera["height"].get<double>() * (1 + 0.05 * k);
        late->sendText(json({{"seq", k},
                             {"actions", {{{"do", "camera"}, {"viewport", 2}, {"camera", moved}}}}})
                           .dump());
    }
    late->sendText(R"({"seq": 99, "actions": [{"do": "time", "seconds": 3}]})");
    PageViews page;
    while (until(*late, page, "state")["state"]["time"] != 3) {}
    // What it was owed goes once it has read, before the answer to its next message at the latest.
    late->sendText(R"({"seq": 100, "actions": [{"do": "time", "seconds": 4}]})");
    while (until(*late, page, "state")["state"]["time"] != 4) {}
    const Image host = hostPicture(*client, 2);
    ASSERT_EQ(page.views[2].width, 2048);
    EXPECT_TRUE(page.views[2].rgba == host.rgba) << "the late page's view is the host's";

    std::vector<std::unique_ptr<http::ChannelClient>> pages;
    pages.push_back(std::move(late));
    while (pages.size() < 8) pages.push_back(channel());
    const http::Response ninth =
        client->raw("GET /api/live HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
    EXPECT_EQ(ninth.status, 503);
    EXPECT_NE(ninth.body.find("the server has 8 pages open, as many as it serves at once"),
              std::string::npos)
        << ninth.body;
    EXPECT_THROW(channel(), std::runtime_error);
    pages.pop_back();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::unique_ptr<http::ChannelClient> again;
    while (!again && std::chrono::steady_clock::now() < deadline) {
        try {
            again = channel();
        } catch (const std::runtime_error &) {}
    }
    EXPECT_TRUE(again) << "a page is served again once one has closed";
}

}  // namespace
}  // namespace host_tool
