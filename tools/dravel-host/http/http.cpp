// The one file that compiles Boost.Beast and Boost.Asio (their headers cost seconds a file).
#include "tools/dravel-host/http/http.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>

#include <boost/asio/basic_signal_set.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/verb.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "tools/dravel-host/http/http_detail.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace host_tool::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using detail::Acceptor;
using detail::Done;
using detail::Executor;
using detail::Socket;
using detail::Stream;
using detail::Timer;

// After a refused body the server reads what the client still sends, up to this much or this
// long, so that the client sees the answer rather than a reset connection.
constexpr size_t kDrainBytes = 64u << 20;
constexpr int kDrainSeconds = 5;

// After an accept that failed, the server waits this long before the next, doubling each time.
constexpr std::chrono::milliseconds kFirstAcceptPause{10}, kMaxAcceptPause{1000};
constexpr char kBusy[] = "the server has as many connections as it takes; try again";

}  // namespace

// Quotes and backslashes escaped, and every control character as \u00XX, so that any message
// gives valid JSON.
std::string errorBody(const std::string &why) {
    std::string text = "{\"error\": \"";
    for (unsigned char c : why) {
        if (c == '"' || c == '\\') {
            text += '\\';
            text += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            static const char kHex[] = "0123456789abcdef";
            text += "\\u00";
            text += kHex[c >> 4];
            text += kHex[c & 15];
        } else {
            text += static_cast<char>(c);
        }
    }
    return text + "\"}";
}

bool isLoopback(const std::string &address) {
    beast::error_code e;
    const asio::ip::address ip = asio::ip::make_address(address, e);
    if (e) return false;
    if (ip.is_v6() && ip.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, ip.to_v6()).is_loopback();
    return ip.is_loopback();
}

std::set<std::string> hostNames(const std::string &address, uint16_t port) {
    if (!isLoopback(address)) return {};
    constexpr uint16_t kDefaultPort = 80;
    const std::string portText = std::to_string(port);
    const std::string name = address.find(':') != std::string::npos ? "[" + address + "]" : address;
    std::set<std::string> names = {name + ":" + portText, "localhost:" + portText};
    if (port == kDefaultPort) names.insert({name, "localhost"});
    return names;
}

namespace {

// A channel's close, once the close frame is out: the peer's bytes are read and dropped until it
// closes, or the time is up.
struct Drain : std::enable_shared_from_this<Drain> {
    Drain(Stream &stream, detail::Done done) : stream(stream), done(std::move(done)) {}
    void next() {
        stream.async_read_some(asio::buffer(scrap),
                               [self = shared_from_this()](beast::error_code e, size_t n) {
                                   self->drained += n;
                                   if (!e && self->drained <= kDrainBytes) return self->next();
                                   beast::error_code ignored;
                                   self->stream.socket().close(ignored);
                                   self->done(beast::error_code{}, 0);
                               });
    }
    Stream &stream;
    detail::Done done;
    size_t drained = 0;
    char scrap[16 * 1024];
};

}  // namespace

void detail::drainAndClose(beast::role_type role, Transport &transport, Done done) {
    Stream &stream = transport.next_layer();
    beast::error_code ignored;
    if (role == beast::role_type::server)
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream.expires_after(std::chrono::seconds(kDrainSeconds));
    std::make_shared<Drain>(stream, std::move(done))->next();
}

// Every read and write of both files, on the stream.
void detail::Transport::readSome(const Buffers<asio::mutable_buffer> &buffers, Done done) {
    stream_.async_read_some(buffers, std::move(done));
}

void detail::Transport::writeSome(const Buffers<asio::const_buffer> &buffers, Done done) {
    stream_.async_write_some(buffers, std::move(done));
}

size_t detail::Transport::readSome(const Buffers<asio::mutable_buffer> &buffers,
                                   beast::error_code &e) {
    return stream_.read_some(buffers, e);
}

size_t detail::Transport::writeSome(const Buffers<asio::const_buffer> &buffers,
                                    beast::error_code &e) {
    return stream_.write_some(buffers, e);
}

namespace {

// The answer to a request the parser refused, its body the reason (refuse() makes it JSON); none
// for an error that only ends the connection.
std::optional<Response> refusalOf(beast::error_code e) {
    if (e == bhttp::error::body_limit)
        return Response{413, "", "the body is over " + std::to_string(kMaxBody) + " bytes", ""};
    if (e == bhttp::error::header_limit)
        return Response{431, "", "the header is over " + std::to_string(kMaxHeader) + " bytes", ""};
    if (e && e.category() == bhttp::make_error_code(bhttp::error::bad_target).category())
        return Response{400, "", "not an HTTP request: " + e.message(), ""};
    return std::nullopt;
}

// A request names the server it is sent to in one Host header, and an HTTP/1.1 request always
// does: otherwise it cannot be held to the server's names, and is refused.
std::optional<Response> hostRefusal(const bhttp::request<bhttp::string_body> &message) {
    const size_t count = message.count(bhttp::field::host);
    std::string why;
    if (count > 1)
        why = "Host: given " + std::to_string(count) + " times; a request names its server once";
    else if (count == 1 && message[bhttp::field::host].empty())
        why = "Host: empty; a request names the server it is sent to";
    else if (count == 0 && message.version() >= 11)
        why = "Host: missing; an HTTP/1.1 request names the server it is sent to";
    if (why.empty()) return std::nullopt;
    return Response{400, "", why, ""};
}

Request requestOf(const bhttp::request<bhttp::string_body> &message) {
    return {std::string(message.method_string()),
            std::string(message.target()),
            std::string(message[bhttp::field::host]),
            std::string(message[bhttp::field::content_type]),
            message.body(),
            std::string(message[bhttp::field::origin]),
            beast::websocket::is_upgrade(message)};
}

// The handler's answer; 101 only for an upgrade the server can serve as a channel.
Response answerOf(const Handler &handler, const Request &request, bool channels) {
    Response answer;
    try {
        answer = handler(request);
    } catch (const std::exception &failure) {
        answer = {500, "application/json", errorBody(failure.what()), ""};
    }
    if (answer.status == 101 && !(request.upgrade && channels))
        answer = {404, "application/json", errorBody("no channel here"), ""};
    return answer;
}

}  // namespace

// One client's connection. Not in the anonymous namespace: the server's state, which is not in it,
// holds the open ones.
class detail::Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(Socket socket, const Handler &handler, const ChannelHandler &channels)
        : transport_(std::move(socket)), handler_(handler), channels_(channels) {}

    void read() {
        waitingSince_ = std::chrono::steady_clock::now();
        parser_.emplace();
        parser_->body_limit(kMaxBody);
        parser_->header_limit(kMaxHeader);
        stream().expires_after(std::chrono::seconds(kIdleSeconds));
        bhttp::async_read_header(
            transport_, buffer_, *parser_,
            Done([self = shared_from_this()](beast::error_code e, size_t) { self->onHeader(e); }));
    }

    // Since when the connection has waited for a request's header, if it does.
    std::optional<std::chrono::steady_clock::time_point> waitingSince() const {
        return waitingSince_;
    }

    void close() {
        beast::error_code ignored;
        stream().socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream().close();
    }

private:
    Stream &stream() { return transport_.next_layer(); }

    // A client that asks first whether to send its body (curl does, for a body over 1 KiB) is told
    // to go on, unless the body is too large, which the read then refuses.
    void onHeader(beast::error_code e) {
        waitingSince_.reset();
        if (e) return onRead(e);
        const auto &header = parser_->get();
        const bool asks = beast::iequals(header[bhttp::field::expect], "100-continue");
        auto body = [self = shared_from_this()] {
            bhttp::async_read(self->transport_, self->buffer_, *self->parser_,
                              Done([self](beast::error_code e, size_t) { self->onRead(e); }));
        };
        if (!asks || parser_->is_done()) return body();
        auto goOn = std::make_shared<bhttp::response<bhttp::string_body>>(bhttp::status::continue_,
                                                                          header.version());
        bhttp::async_write(
            transport_, *goOn,
            Done([self = shared_from_this(), goOn, body](beast::error_code e, size_t) {
                if (e) return self->close();
                body();
            }));
    }

    void onRead(beast::error_code e) {
        if (e == bhttp::error::end_of_stream) return close();
        if (const std::optional<Response> refusal = refusalOf(e))
            return refuse(refusal->status, refusal->body);
        if (e) return close();  // timed out, reset, or the server stops

        const auto &message = parser_->get();
        if (const std::optional<Response> refusal = hostRefusal(message))
            return refuse(refusal->status, refusal->body);
        const Request request = requestOf(message);
        const Response answer = answerOf(handler_, request, channels_.message != nullptr);
        if (answer.status == 101)
            return detail::openChannel(std::move(stream()), parser_->release(), channels_);
        write(answer, message.keep_alive(), message.version(),
              message.method() == bhttp::verb::head);
    }

    // The answer to a HEAD is the GET's without its body: its length is the GET's.
    void write(const Response &answer, bool keepAlive, unsigned version, bool head) {
        auto response = std::make_shared<bhttp::response<bhttp::string_body>>(
            static_cast<bhttp::status>(answer.status), version);
        response->set(bhttp::field::content_type, answer.contentType);
        response->set(bhttp::field::cache_control, "no-store");
        response->set("X-Content-Type-Options", "nosniff");
        response->set("X-Frame-Options", kFrameOptions);
        response->set("Content-Security-Policy", kFramePolicy);
        if (!answer.allow.empty()) response->set(bhttp::field::allow, answer.allow);
        response->body() = answer.body;
        response->keep_alive(keepAlive);
        response->prepare_payload();
        if (head) response->body().clear();
        bhttp::async_write(
            transport_, *response,
            Done([self = shared_from_this(), response, keepAlive](beast::error_code e, size_t) {
                if (e) return self->close();
                if (keepAlive) return self->read();
                self->close();
            }));
    }

    // Answers and closes; whatever the client still sends is read and dropped for a while.
    void refuse(int status, const std::string &why) {
        auto response = std::make_shared<bhttp::response<bhttp::string_body>>(
            static_cast<bhttp::status>(status), 11);
        response->set(bhttp::field::content_type, "application/json");
        response->set(bhttp::field::connection, "close");
        response->set("X-Frame-Options", kFrameOptions);
        response->set("Content-Security-Policy", kFramePolicy);
        response->body() = errorBody(why);
        response->prepare_payload();
        stream().expires_after(std::chrono::seconds(kDrainSeconds));
        bhttp::async_write(transport_, *response,
                           Done([self = shared_from_this(), response](beast::error_code e, size_t) {
                               if (e) return self->close();
                               beast::error_code ignored;
                               self->stream().socket().shutdown(tcp::socket::shutdown_send,
                                                                ignored);
                               self->drain();
                           }));
    }

    void drain() {
        transport_.async_read_some(asio::buffer(scrap_),
                                   [self = shared_from_this()](beast::error_code e, size_t n) {
                                       self->drained_ += n;
                                       if (e || self->drained_ > kDrainBytes) return self->close();
                                       self->drain();
                                   });
    }

    detail::Transport transport_;
    const Handler &handler_;
    const ChannelHandler &channels_;
    beast::flat_buffer buffer_;
    std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
    char scrap_[16 * 1024];
    size_t drained_ = 0;
    std::optional<std::chrono::steady_clock::time_point> waitingSince_;
};

namespace {

using detail::Connection;

#ifdef _WIN32
// The console's close event comes on a thread of its own, and the process ends as soon as the
// handler returns: it stops the server and gives the serving thread a moment to return. Ctrl-C
// and Ctrl-Break reach the signal set through the C runtime.
asio::io_context *stopOnClose = nullptr;
constexpr DWORD kCloseGraceMilliseconds = 2000;

BOOL WINAPI consoleEvent(DWORD event) {
    if (event != CTRL_CLOSE_EVENT || !stopOnClose) return FALSE;
    stopOnClose->stop();
    Sleep(kCloseGraceMilliseconds);
    return TRUE;
}
#endif

}  // namespace

struct Server::State {
    asio::io_context io{1};
    // A stop that comes before run() has begun (from another thread) still stops it.
    std::mutex stopping;
    bool stopped = false;
    Acceptor acceptor{io};
    Handler handler;
    ChannelHandler channels;
    std::vector<std::weak_ptr<Connection>> connections;  // the open ones, and some gone
    Timer pause{io};
    std::chrono::milliseconds wait{0};  // the pause after an accept that failed
    size_t acceptFailures = 0;

    // The connections still open; the rest are forgotten.
    size_t open() {
        std::erase_if(connections, [](const std::weak_ptr<Connection> &c) { return c.expired(); });
        return connections.size();
    }

    // Closes the connection that has waited longest for a request, if one waits: it takes no
    // more than its next request from its client, who opens a new connection for it.
    bool closeIdlest() {
        std::shared_ptr<Connection> idlest;
        for (const std::weak_ptr<Connection> &c : connections)
            if (auto connection = c.lock();
                connection && connection->waitingSince() &&
                (!idlest || *connection->waitingSince() < *idlest->waitingSince()))
                idlest = std::move(connection);
        if (idlest) idlest->close();
        return idlest != nullptr;
    }

    void accept() {
        acceptor.async_accept([this](beast::error_code e, Socket s) {
            if (!acceptor.is_open() || e == asio::error::operation_aborted) return;
            if (e) {
                // Out of descriptors (EMFILE) or memory: the connection waits in the queue, and
                // an accept at once would fail at once, for ever. An idle connection's
                // descriptor is freed for it, or else the server waits, longer each time.
                ++acceptFailures;
                if (closeIdlest()) return accept();
                wait = std::min(kMaxAcceptPause, std::max(2 * wait, kFirstAcceptPause));
                pause.expires_after(wait);
                pause.async_wait([this](beast::error_code e) {
                    if (!e) accept();
                });
                return;
            }
            wait = std::chrono::milliseconds(0);
            if (open() >= kMaxConnections && !closeIdlest()) {
                refuseBusy(std::move(s));
            } else {
                // An answer goes out at once, not after the client's delayed acknowledgement.
                beast::error_code ignored;
                s.set_option(tcp::no_delay(true), ignored);
                auto connection = std::make_shared<Connection>(std::move(s), handler, channels);
                connections.push_back(connection);
                connection->read();
            }
            accept();
        });
    }

    // Every connection is in the middle of a request: this one is told so and closed.
    static void refuseBusy(Socket s) {
        auto socket = std::make_shared<Socket>(std::move(s));
        auto text = std::make_shared<std::string>(
            "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
            "Connection: close\r\nX-Frame-Options: " +
            std::string(kFrameOptions) + "\r\nContent-Security-Policy: " + kFramePolicy +
            "\r\nContent-Length: " + std::to_string(errorBody(kBusy).size()) + "\r\n\r\n" +
            errorBody(kBusy));
        asio::async_write(*socket, asio::buffer(*text), [socket, text](beast::error_code, size_t) {
            beast::error_code ignored;
            socket->shutdown(tcp::socket::shutdown_both, ignored);
            socket->close(ignored);
        });
    }
};

Server::Server(const std::string &address, uint16_t port, Handler handler, ChannelHandler channels)
    : state_(std::make_unique<State>()) {
    state_->handler = std::move(handler);
    state_->channels = std::move(channels);
    beast::error_code e;
    const asio::ip::address ip = asio::ip::make_address(address, e);
    if (e) throw std::runtime_error("\"" + address + "\" is not an IP address");
    Acceptor &a = state_->acceptor;
    const tcp::endpoint endpoint(ip, port);
    a.open(endpoint.protocol(), e);
    if (!e) a.set_option(asio::socket_base::reuse_address(true), e);
    if (!e) a.bind(endpoint, e);
    if (!e) a.listen(asio::socket_base::max_listen_connections, e);
    if (e)
        throw std::runtime_error("cannot listen on " + address + " port " + std::to_string(port) +
                                 ": " + e.message());
    state_->accept();
}

Server::~Server() = default;

uint16_t Server::port() const { return state_->acceptor.local_endpoint().port(); }

size_t Server::acceptFailures() const { return state_->acceptFailures; }

void Server::run(bool stopOnSignals) {
    std::optional<asio::basic_signal_set<Executor>> signals;
    if (stopOnSignals) {
        signals.emplace(state_->io, SIGINT, SIGTERM);
#ifdef SIGBREAK
        signals->add(SIGBREAK);  // the console's Ctrl-Break and close events
#endif
        signals->async_wait([this](beast::error_code e, int) {
            if (!e) state_->io.stop();
        });
#ifdef _WIN32
        stopOnClose = &state_->io;
        SetConsoleCtrlHandler(consoleEvent, TRUE);
#endif
    }
    bool go = false;
    {
        std::lock_guard<std::mutex> lock(state_->stopping);
        go = !state_->stopped;
        if (go) state_->io.restart();
    }
    if (go) state_->io.run();
#ifdef _WIN32
    if (stopOnSignals) {
        SetConsoleCtrlHandler(consoleEvent, FALSE);
        stopOnClose = nullptr;
    }
#endif
}

void Server::stop() {
    std::lock_guard<std::mutex> lock(state_->stopping);
    state_->stopped = true;
    state_->io.stop();
}

// ---- the client -------------------------------------------------------------------------------

struct Client::State {
    std::string address;
    uint16_t port;
    asio::io_context io;
    std::optional<Stream> stream;
    beast::flat_buffer buffer;

    Stream &connect() {
        if (!stream) {
            stream.emplace(io);
            stream->connect(tcp::endpoint(asio::ip::make_address(address), port));
            stream->socket().set_option(tcp::no_delay(true));
            buffer.clear();
        }
        return *stream;
    }

    Response read(bool head = false) {
        bhttp::response_parser<bhttp::string_body> parser;
        parser.body_limit(64u << 20);
        parser.skip(head);  // an answer to HEAD has a length but no body
        beast::error_code e;
        bhttp::read(*stream, buffer, parser, e);
        if (e) {
            stream.reset();
            return {0, "", e.message(), ""};
        }
        const auto &message = parser.get();
        Response answer{static_cast<int>(message.result_int()),
                        std::string(message[bhttp::field::content_type]), message.body(),
                        std::string(message[bhttp::field::allow])};
        for (const auto &field : message)
            answer.headers.emplace(std::string(field.name_string()), std::string(field.value()));
        if (!message.keep_alive()) stream.reset();
        return answer;
    }
};

Client::Client(std::string address, uint16_t port) : state_(std::make_unique<State>()) {
    state_->address = std::move(address);
    state_->port = port;
}

Client::~Client() = default;

Response Client::send(const std::string &method, const std::string &target, const std::string &body,
                      const std::string &contentType) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        const bool fresh = !state_->stream;
        bhttp::request<bhttp::string_body> request(bhttp::string_to_verb(method), target, 11);
        if (request.method() == bhttp::verb::unknown) request.method_string(method);
        request.set(bhttp::field::host, state_->address + ":" + std::to_string(state_->port));
        if (!body.empty() || method == "POST") {
            request.set(bhttp::field::content_type, contentType);
            request.body() = body;
        }
        request.keep_alive(true);
        request.prepare_payload();
        beast::error_code e;
        bhttp::write(state_->connect(), request, e);
        if (!e) {
            Response answer = state_->read(request.method() == bhttp::verb::head);
            if (answer.status != 0 || fresh) return answer;
        }
        // A kept connection the server has closed since: once more on a new one.
        state_->stream.reset();
    }
    throw std::runtime_error("no answer to " + method + " " + target);
}

Response Client::raw(const std::string &bytes) {
    state_->stream.reset();
    beast::error_code e;
    asio::write(state_->connect(), asio::buffer(bytes), e);
    return state_->read();
}

std::vector<Response> answerBytes(const std::string &bytes, const Handler &handler) {
    std::vector<Response> answers;
    beast::flat_buffer buffer;
    buffer.commit(asio::buffer_copy(buffer.prepare(bytes.size()), asio::buffer(bytes)));
    for (;;) {
        bhttp::request_parser<bhttp::string_body> parser;
        parser.body_limit(kMaxBody);
        parser.header_limit(kMaxHeader);
        parser.eager(true);
        beast::error_code e;
        for (;;) {
            const size_t used = parser.put(buffer.data(), e);
            buffer.consume(used);
            if (e == bhttp::error::need_more || (!e && !parser.is_done() && used == 0)) {
                if (buffer.size() == 0 && !parser.got_some()) return answers;
                e = {};
                parser.put_eof(e);  // the client sent no more
                break;
            }
            if (e || parser.is_done()) break;
        }
        if (const std::optional<Response> refusal = refusalOf(e)) {
            answers.push_back({refusal->status, "application/json", errorBody(refusal->body), ""});
            return answers;
        }
        if (e) return answers;
        const bhttp::request<bhttp::string_body> &message = parser.get();
        if (const std::optional<Response> refusal = hostRefusal(message)) {
            answers.push_back({refusal->status, "application/json", errorBody(refusal->body), ""});
            return answers;
        }
        answers.push_back(answerOf(handler, requestOf(message), false));
        if (!message.keep_alive()) return answers;
    }
}

}  // namespace host_tool::http
