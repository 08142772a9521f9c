// HTTP for `dravel-host serve` and its tests: a single-threaded server that hands each request to
// one function and writes back what it returns, and a small client on the same library. Both live
// in http.cpp, the only file that sees Boost.Beast and Boost.Asio.
//
// The server reads requests with Beast's parser (no parsing of its own): a malformed request is
// answered 400, a header over kMaxHeader 431 and a body over kMaxBody 413, each with a JSON
// {"error": ...} and the connection closed; every other request goes to the handler. Connections
// are kept alive as the client asks and closed after kIdleSeconds of silence. Every call of the
// handler happens on the thread that runs the server.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <string>

namespace host_tool::http {

constexpr size_t kMaxBody = 1 << 20;
constexpr size_t kMaxHeader = 16 * 1024;
constexpr int kIdleSeconds = 60;

struct Request {
    std::string method;  // "GET", "POST", ...
    std::string target;  // as sent: "/api/state", "/%2e%2e/x"
    std::string host;    // the Host header
    std::string contentType;
    std::string body;
};

struct Response {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::string allow;  // for 405: the methods the path takes
};

using Handler = std::function<Response(const Request &)>;

class Server {
public:
    // Binds address (an IP address, e.g. "127.0.0.1") and port, 0 for a free one. Throws
    // std::runtime_error saying why when it cannot.
    Server(const std::string &address, uint16_t port, Handler handler);
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    uint16_t port() const;

    // Serves on the calling thread until stop(), or with stopOnSignals until Ctrl-C (SIGINT,
    // SIGTERM; on Windows also the console's break and close events).
    void run(bool stopOnSignals);
    // From any thread: run() returns soon after.
    void stop();

private:
    struct State;
    std::unique_ptr<State> state_;
};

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

}  // namespace host_tool::http
