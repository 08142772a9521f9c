// The live channel's client, for the tests and benchmarks: a WebSocket read and written in turn.
#include <chrono>
#include <memory>
#include <stdexcept>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "tools/dravel-host/http/http.h"

namespace host_tool::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

}  // namespace

// io comes first because ws is built on it and must be destroyed before it.
struct ChannelClient::State {
    asio::io_context io;
    websocket::stream<beast::tcp_stream> ws{io};
    beast::flat_buffer buffer;
};

ChannelClient::ChannelClient(const std::string &address, uint16_t port, const std::string &target,
                             const std::string &origin)
    : state_(std::make_unique<State>()) {
    // The TCP connection is made on the lowest layer; the handshake then runs over it.
    beast::tcp_stream &stream = beast::get_lowest_layer(state_->ws);
    stream.connect(tcp::endpoint(asio::ip::make_address(address), port));
    stream.socket().set_option(tcp::no_delay(true));
    // The decorator edits the upgrade request during the handshake. With an empty origin the
    // request carries no Origin field at all.
    state_->ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type &r) {
        if (!origin.empty()) r.set(beast::http::field::origin, origin);
    }));
    websocket::response_type answer;
    beast::error_code e;
    state_->ws.handshake(answer, address + ":" + std::to_string(port), target, e);
    if (e)
        throw std::runtime_error("the channel was refused (" + std::to_string(answer.result_int()) +
                                 "): " + answer.body());
    // 64u << 20 is 67,108,864 bytes; a longer message fails the read.
    state_->ws.read_message_max(64u << 20);
}

ChannelClient::~ChannelClient() = default;

// Blocks until the whole message is written, and throws if the write fails. The text or binary
// mark sticks to the stream, so each send sets its own.
void ChannelClient::sendText(const std::string &text) {
    state_->ws.text(true);
    state_->ws.write(asio::buffer(text));
}

void ChannelClient::sendBinary(const std::string &bytes) {
    state_->ws.binary(true);
    state_->ws.write(asio::buffer(bytes));
}

ChannelClient::Message ChannelClient::read(int seconds) {
    beast::error_code e;
    bool done = false;
    state_->ws.async_read(state_->buffer, [&](beast::error_code got, size_t) {
        e = got;
        done = true;
    });
    // After an earlier read the context is stopped for want of work; restart() lets run_for run
    // handlers again.
    state_->io.restart();
    state_->io.run_for(std::chrono::seconds(seconds));
    if (!done) throw std::runtime_error("no message from the channel within the deadline");
    Message message;
    // A close from the other side is returned as a message with closed set; any other error
    // throws.
    if (e == websocket::error::closed) {
        message.closed = true;
        message.closeCode = state_->ws.reason().code;
        return message;
    }
    if (e) throw std::runtime_error("the channel broke: " + e.message());
    message.binary = state_->ws.got_binary();
    message.bytes = beast::buffers_to_string(state_->buffer.data());
    // async_read appends to the buffer, so without this the next message would begin with this
    // one's bytes.
    state_->buffer.consume(state_->buffer.size());
    return message;
}

}  // namespace host_tool::http
