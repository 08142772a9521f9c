// HTTP for `dravel-host serve` and its tests: a single-threaded server that hands each request to
// one function and writes back what it returns, and a small client on the same library. Both live
// in http.cpp, the only file that sees Boost.Beast and Boost.Asio.
//
// The server reads requests with Beast's parser (no parsing of its own): a malformed request is
// answered 400 (a Host header given twice, or empty, or missing from an HTTP/1.1 request, too), a
// header over kMaxHeader 431 and a body over kMaxBody 413, each with a JSON
// {"error": ...} and the connection closed; every other request goes to the handler. Connections
// are kept alive as the client asks and closed after kIdleSeconds of silence, or sooner when
// kMaxConnections are open or no descriptor is left for a new one. Every call of the handler
// happens on the thread that runs the server.
//
// A request to open a WebSocket (a live channel) goes to the same handler first, which accepts it
// by answering 101; the channel's messages then go to a ChannelHandler (websocket.cpp), on the
// same thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace host_tool::http {

constexpr size_t kMaxBody = 1 << 20;
constexpr size_t kMaxHeader = 16 * 1024;
constexpr int kIdleSeconds = 15;
// Connections open at once, live channels aside; past it, the one that has waited longest for a
// request is closed for the new one, and when none waits the new one is answered 503.
constexpr size_t kMaxConnections = 64;

struct Request {
    std::string method;  // "GET", "POST", ...
    std::string target;  // as sent: "/api/state", "/%2e%2e/x"
    std::string host;    // the Host header
    std::string contentType;
    std::string body;
    std::string origin;    // the Origin header: the page that sent it, as a browser says
    bool upgrade = false;  // it asks to open a WebSocket
};

struct Response {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::string allow;  // for 405: the methods the path takes
    // Every header as the client received it (the server sets its own).
    std::multimap<std::string, std::string> headers = {};
};

using Handler = std::function<Response(const Request &)>;

// {"error": "why"}, why escaped for JSON whatever bytes it holds (a library's message may hold a
// newline or a control character).
std::string errorBody(const std::string &why);

// A message in a live channel is at most this long; a longer one closes the channel with the
// WebSocket's "message too big" (1009), and the server goes on.
constexpr size_t kMaxMessage = kMaxBody;

// One open live channel, as the channel handler sees it. What is sent goes out in order, after
// the handler returns; nothing blocks.
class Channel {
public:
    virtual ~Channel() = default;
    virtual void sendText(std::string text) = 0;
    virtual void sendBinary(std::string bytes) = 0;
    // Whether the peer has sent more that is not read yet: work that can wait should wait.
    virtual bool inputWaiting() = 0;
    // Has the idle work run soon, for a change that came from elsewhere.
    virtual void wake() = 0;
    // Bytes sent that the peer has not taken yet: a page that falls behind is sent no more
    // pictures until it has caught up (the idle work runs again once it has).
    virtual size_t queuedBytes() const = 0;
};

// Past this many bytes queued for a channel, its peer is taken to have stopped reading: the
// channel is dropped, and the page opens a new one (which gets every view whole).
constexpr size_t kMaxQueuedBytes = 96u << 20;

struct ChannelHandler {
    std::function<void(Channel &)> opened;
    std::function<void(Channel &, const std::string &message, bool binary)> message;
    // After each message is handled and its answers queued: work that waits for quiet. It returns
    // how many milliseconds from now to be called again (0: as soon as waiting input has been
    // read), or a negative number when nothing is left to do.
    std::function<int(Channel &)> idle;
    std::function<void(Channel &)> closed;
};

// Whether address (an IP address) is one of this machine's loopback addresses (127.0.0.0/8,
// ::1), which only its own processes reach.
bool isLoopback(const std::string &address);

// The Host names a server listening on address and port answers to: on a loopback address, that
// address and localhost with the port, and on the default port (80) without it too, as a
// browser leaves it out; on any other address, which others reach by names of their own, any
// (empty).
std::set<std::string> hostNames(const std::string &address, uint16_t port);

// What a page of this server may not be put in: another origin's frame.
inline constexpr char kFrameOptions[] = "DENY";
inline constexpr char kFramePolicy[] = "frame-ancestors 'none'";

class Server {
public:
    // Binds address (an IP address, e.g. "127.0.0.1") and port, 0 for a free one. Throws
    // std::runtime_error saying why when it cannot.
    Server(const std::string &address, uint16_t port, Handler handler,
           ChannelHandler channels = {});
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    uint16_t port() const;
    // Accepts that failed (no descriptor left, as a rule), from the thread that runs the server.
    size_t acceptFailures() const;

    // Serves on the calling thread until stop(), or with stopOnSignals until Ctrl-C (SIGINT,
    // SIGTERM; on Windows also the console's break and close events).
    void run(bool stopOnSignals);
    // From any thread: run() returns soon after.
    void stop();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The answers to the requests in bytes, as a connection that received them would give them, one
// after another while the connection stays open; an upgrade is not served (404). For the fuzz
// targets, which drive the server's reading of requests and its handler without a socket.
std::vector<Response> answerBytes(const std::string &bytes, const Handler &handler);

// One connection, kept alive between requests and opened again when the server closed it.
class Client {
public:
    Client(std::string address, uint16_t port);
    ~Client();
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    // Throws std::runtime_error when there is no answer.
    Response send(const std::string &method, const std::string &target,
                  const std::string &body = "",
                  const std::string &contentType = "application/json");
    // Any bytes at all on a fresh connection, then one answer read; status 0 when the server
    // closed the connection without one.
    Response raw(const std::string &bytes);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// One live channel from the client's side, for tests: opens target on a fresh connection with
// the given Origin, then sends and reads whole messages. Throws std::runtime_error saying why
// when the server refuses or goes away.
class ChannelClient {
public:
    struct Message {
        bool binary = false;
        std::string bytes;
        bool closed = false;  // the server closed the channel; closeCode says why
        int closeCode = 0;
    };
    ChannelClient(const std::string &address, uint16_t port, const std::string &target,
                  const std::string &origin);
    ~ChannelClient();
    ChannelClient(const ChannelClient &) = delete;
    ChannelClient &operator=(const ChannelClient &) = delete;

    void sendText(const std::string &text);
    void sendBinary(const std::string &bytes);
    // The next message, waiting up to seconds for it.
    Message read(int seconds = 30);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace host_tool::http
