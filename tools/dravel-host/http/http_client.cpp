// The HTTP client of the tests and benchmarks: one request at a time on a kept connection.
#include <optional>
#include <stdexcept>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "tools/dravel-host/http/http.h"

namespace host_tool::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

}  // namespace

// The connection outlives a call: connect() opens it when stream is empty, read() empties stream
// when the connection can't be used again, and the next request then opens a new one. All calls on
// it block, so io is never run; io is declared before stream because the stream must be destroyed
// first.
struct Client::State {
    std::string address;
    uint16_t port;
    asio::io_context io;
    std::optional<beast::tcp_stream> stream;
    beast::flat_buffer buffer;

    beast::tcp_stream &connect() {
        if (!stream) {
            stream.emplace(io);
            stream->connect(tcp::endpoint(asio::ip::make_address(address), port));
            stream->socket().set_option(tcp::no_delay(true));
            // Bytes read past an answer stay in buffer for the next read, so those of an earlier
            // connection must not be parsed as this one's.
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
        // Status 0 marks a failed read, with the error's text as the body.
        if (e) {
            stream.reset();
            return {0, "", e.message(), ""};
        }
        const auto &message = parser.get();
        Response answer{static_cast<int>(message.result_int()),
                        std::string(message[bhttp::field::content_type]), message.body(),
                        std::string(message[bhttp::field::allow])};
        if (!message.keep_alive()) stream.reset();
        return answer;
    }
};

Client::Client(std::string address, uint16_t port) : state_(std::make_unique<State>()) {
    state_->address = std::move(address);
    state_->port = port;
}

// Defined here because unique_ptr needs the complete State to delete it.
Client::~Client() = default;

Response Client::send(const std::string &method, const std::string &target, const std::string &body,
                      const std::string &contentType) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Taken before connect() fills stream. A failed read on a fresh connection is returned as
        // status 0; on a kept one it leads to the second attempt, which is always fresh.
        const bool fresh = !state_->stream;
        bhttp::request<bhttp::string_body> request(bhttp::string_to_verb(method), target, 11);
        // string_to_verb gives unknown for a method Beast has no verb for; its text is then sent
        // as given.
        if (request.method() == bhttp::verb::unknown) request.method_string(method);
        request.set(bhttp::field::host, state_->address + ":" + std::to_string(state_->port));
        if (!body.empty() || method == "POST") {
            request.set(bhttp::field::content_type, contentType);
            request.body() = body;
        }
        request.keep_alive(true);
        // Sets Content-Length from the body, so it must follow the body's assignment; an empty
        // POST gets a length of 0.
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
    // Reached only when the second attempt's write failed too.
    throw std::runtime_error("no answer to " + method + " " + target);
}

Response Client::raw(const std::string &bytes) {
    // Drops any kept connection, so connect() opens a new one with an empty buffer.
    state_->stream.reset();
    beast::error_code e;
    asio::write(state_->connect(), asio::buffer(bytes), e);
    return state_->read();
}

}  // namespace host_tool::http
