// The live channel: one WebSocket per page, on the server's thread. Kept apart from http.cpp so
// that the two heavy halves of Beast compile side by side.
#include <chrono>
#include <deque>
#include <memory>
#include <stdexcept>

#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "tools/dravel-host/http/http_detail.h"

namespace host_tool::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using detail::Stream;
using detail::tcp;
using detail::Timer;

// Without permessage-deflate compiled in: the channel never turns it on, and a stream that has
// it, but not turned on, answers and frames alike.
using WebSocket = websocket::stream<detail::Transport, false>;

// {"type": "error", "error": why}: what the page is told of a failure it did not cause.
std::string errorMessage(const std::string &why) {
    // substr(1) drops the first character of errorBody's text, its opening brace, so that its
    // fields carry on the object begun here.
    return "{\"type\": \"error\", " + errorBody(why).substr(1);
}

class Session : public Channel, public std::enable_shared_from_this<Session> {
public:
    Session(Stream stream, const ChannelHandler &handler)
        : ws_(std::move(stream)), handler_(handler), timer_(ws_.get_executor()) {}

    void start(beast::http::request<beast::http::string_body> request) {
        // The WebSocket layer keeps its own timeouts, set next; a deadline left on the TCP stream
        // below would cut the channel off in the middle of its life.
        beast::get_lowest_layer(ws_).expires_never();
        // Pings an idle page and drops one that stops answering; the handshake has a deadline.
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.read_message_max(kMaxMessage);
        ws_.auto_fragment(false);
        // open_ is set before opened runs, because queue() drops whatever is sent while it is
        // false; the flush after it then sends what opened queued. A failed handshake leaves open_
        // false, so neither opened nor closed is called for it.
        ws_.async_accept(request, [self = shared_from_this()](beast::error_code e) {
            if (e) return;
            self->open_ = true;
            if (self->handler_.opened) self->handler_.opened(*self);
            self->read();
            self->flush();
            self->quiet();
        });
    }

    // Sending only queues. The text leaves at the next flush, which follows each callback but
    // closed; whoever sends from outside a callback calls wake() to get it moving.
    void sendText(std::string text) override { queue(false, std::move(text)); }
    void sendBinary(std::string bytes) override { queue(true, std::move(bytes)); }

    void wake() override {
        if (!open_) return;
        flush();
        quiet();
    }

    // Counts bytes of a message partly read as well as bytes still in the socket. If the socket
    // fails, available() gives 0, which reads as no input.
    bool inputWaiting() override {
        beast::error_code ignored;
        return buffer_.size() > 0 || beast::get_lowest_layer(ws_).socket().available(ignored) > 0;
    }

private:
    // One read is pending at a time: the next starts only from onRead, once the message before it
    // has been handled.
    void read() {
        ws_.async_read(buffer_,
                       detail::Done([self = shared_from_this()](beast::error_code e, size_t) {
                           self->onRead(e);
                       }));
    }

    void onRead(beast::error_code e) {
        if (e) return finish();  // closed, too big (Beast has sent 1009), reset
        const std::string message = beast::buffers_to_string(buffer_.data());
        // Emptied before the handler runs, so that inputWaiting() called from it tells of later
        // input and not of the message in hand.
        buffer_.consume(buffer_.size());
        const bool binary = ws_.got_binary();
        try {
            handler_.message(*this, message, binary);
        } catch (const std::exception &failure) {
            // A handler that throws costs the page an error message, not the channel: reading goes
            // on below.
            queue(false, errorMessage(failure.what()));
        }
        read();
        flush();
        quiet();
    }

    // The idle work, once whatever came in has been answered; it yields to input that is waiting
    // and goes on after it.
    void quiet(int afterMs = 0) {
        // One idle run at most is scheduled. While a delayed one waits, a message or a wake() does
        // not bring it forward.
        if (!handler_.idle || idlePosted_) return;
        idlePosted_ = true;
        auto run = [self = shared_from_this()] {
            // Cleared first, so that this run can schedule the next. When it yields to waiting
            // input it schedules nothing itself; onRead calls quiet() after that input.
            self->idlePosted_ = false;
            if (!self->open_ || self->inputWaiting()) return;
            // What idle returns sets the next run: 50 waits 50 ms, 0 posts it again at once, and a
            // negative number, or an exception, stops until the next message or wake().
            int again = -1;
            try {
                again = self->handler_.idle(*self);
            } catch (const std::exception &failure) {
                self->queue(false, errorMessage(failure.what()));
            }
            self->flush();
            if (again >= 0) self->quiet(again);
        };
        // Posted rather than called, so that idle work that keeps asking for more goes back
        // through the executor each time and does not recurse.
        if (afterMs <= 0) return asio::post(ws_.get_executor(), run);
        timer_.expires_after(std::chrono::milliseconds(afterMs));
        timer_.async_wait([run](beast::error_code e) {
            // A cancelled wait completes with an error, so finish() ends the idle work.
            if (!e) run();
        });
    }

    size_t queuedBytes() const override { return queued_; }

    void queue(bool binary, std::string bytes) {
        if (!open_ || dropping_) return;
        // A peer that stops reading holds its socket's buffers full: its messages would pile
        // up here without end. One message goes whatever its size.
        if (!out_.empty() && queued_ + bytes.size() > kMaxQueuedBytes) return drop();
        queued_ += bytes.size();
        out_.push_back({binary, std::move(bytes)});
    }

    // After the handler that queued the message has returned: it may still be sending.
    void drop() {
        dropping_ = true;
        asio::post(ws_.get_executor(), [self = shared_from_this()] {
            beast::error_code ignored;
            auto &socket = beast::get_lowest_layer(self->ws_).socket();
            socket.shutdown(tcp::socket::shutdown_both, ignored);
            socket.close(ignored);
            self->finish();
        });
    }

    void flush() {
        if (writing_ || out_.empty() || !open_) return;
        writing_ = true;
        ws_.binary(out_.front().binary);
        ws_.async_write(asio::buffer(out_.front().bytes),
                        detail::Done([self = shared_from_this()](beast::error_code e, size_t) {
                            self->writing_ = false;
                            if (e || !self->open_) {
                                self->out_.clear();
                                self->queued_ = 0;
                                return self->finish();
                            }
                            self->queued_ -= self->out_.front().bytes.size();
                            self->out_.pop_front();
                            self->flush();
                            // A page that had fallen behind has caught up: what it is owed goes.
                            if (self->out_.empty()) self->quiet();
                        }));
    }

    void finish() {
        if (!open_) return;
        open_ = false;
        timer_.cancel();
        // A write under way still reads its message: the queue goes once it has ended.
        if (!writing_) {
            out_.clear();
            queued_ = 0;
        }
        if (handler_.closed) handler_.closed(*this);
    }

    struct Out {
        bool binary;
        std::string bytes;
    };
    WebSocket ws_;
    const ChannelHandler &handler_;
    beast::flat_buffer buffer_;
    std::deque<Out> out_;
    size_t queued_ = 0;  // the bytes in out_
    bool open_ = false;
    bool dropping_ = false;  // the peer stopped reading: the channel closes
    bool writing_ = false;
    bool idlePosted_ = false;
    // Declared after ws_, whose executor the constructor takes for it.
    Timer timer_;
};

}  // namespace

void detail::openChannel(Stream stream, beast::http::request<beast::http::string_body> request,
                         const ChannelHandler &handler) {
    // start() needs shared_from_this(), hence make_shared. This pointer is gone on return, and the
    // handshake's handler keeps the session alive.
    std::make_shared<Session>(std::move(stream), handler)->start(std::move(request));
}

// ---- the client -------------------------------------------------------------------------------

struct ChannelClient::State {
    // Declared before ws, so that the stream is destroyed while its io_context still exists.
    asio::io_context io;
    WebSocket ws{io};
    beast::flat_buffer buffer;
};

ChannelClient::ChannelClient(const std::string &address, uint16_t port, const std::string &target,
                             const std::string &origin)
    : state_(std::make_unique<State>()) {
    Stream &stream = beast::get_lowest_layer(state_->ws);
    stream.connect(tcp::endpoint(asio::ip::make_address(address), port));
    stream.socket().set_option(tcp::no_delay(true));
    state_->ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type &r) {
        if (!origin.empty()) r.set(beast::http::field::origin, origin);
    }));
    websocket::response_type answer;
    beast::error_code e;
    state_->ws.handshake(answer, address + ":" + std::to_string(port), target, e);
    // answer holds the server's reply, so a refusal with status 403 reads "the channel was refused
    // (403): " and then the reply's body.
    if (e)
        throw std::runtime_error("the channel was refused (" + std::to_string(answer.result_int()) +
                                 "): " + answer.body());
    state_->ws.read_message_max(64u << 20);
}

ChannelClient::~ChannelClient() = default;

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
    // Asynchronous only for the sake of the deadline: run_for returns early once this read, the
    // context's work, is done.
    state_->ws.async_read(state_->buffer, detail::Done([&](beast::error_code got, size_t) {
                              e = got;
                              done = true;
                          }));
    // A context that ran out of work stays stopped, and run_for would return at once without this.
    state_->io.restart();
    state_->io.run_for(std::chrono::seconds(seconds));
    if (!done) throw std::runtime_error("no message from the channel within the deadline");
    Message message;
    // The other side's close is a result, not a failure: the caller gets its code and no bytes.
    if (e == websocket::error::closed) {
        message.closed = true;
        message.closeCode = state_->ws.reason().code;
        return message;
    }
    if (e) throw std::runtime_error("the channel broke: " + e.message());
    message.binary = state_->ws.got_binary();
    message.bytes = beast::buffers_to_string(state_->buffer.data());
    state_->buffer.consume(state_->buffer.size());
    return message;
}

}  // namespace host_tool::http
