// What http.cpp and websocket.cpp share: Beast's types, so only those two files see them.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/basic_socket_acceptor.hpp>
#include <boost/asio/basic_stream_socket.hpp>
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/detail/throw_error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/basic_stream.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "tools/dravel-host/http/http.h"

namespace host_tool::http {

namespace detail {

class Connection;  // http.cpp's

// Everything runs on an io_context, so on its own executor: the type-erased any_io_executor
// brings its machinery into the code of every handler that goes through it.
using tcp = boost::asio::ip::tcp;
using Executor = boost::asio::io_context::executor_type;
using Socket = boost::asio::basic_stream_socket<tcp, Executor>;
using Acceptor = boost::asio::basic_socket_acceptor<tcp, Executor>;
using Stream = boost::beast::basic_stream<tcp, Executor>;
using Timer = boost::asio::basic_waitable_timer<
    std::chrono::steady_clock, boost::asio::wait_traits<std::chrono::steady_clock>, Executor>;

// The first buffers of a sequence, as many as Asio hands the socket in one call anyway: every
// read and every write reaches the stream as this one type.
template <class Buffer>
class Buffers {
public:
    template <class Sequence>
    explicit Buffers(const Sequence &sequence) {
        auto i = boost::asio::buffer_sequence_begin(sequence);
        const auto end = boost::asio::buffer_sequence_end(sequence);
        for (; i != end && count_ < kMax; ++i) items_[count_++] = Buffer(*i);
    }
    const Buffer *begin() const { return items_.data(); }
    const Buffer *end() const { return items_.data() + count_; }

private:
    static constexpr size_t kMax = 64;
    std::array<Buffer, kMax> items_;
    size_t count_ = 0;
};

// The handler of a read or a write, whatever Beast's operation it completes: what runs below it,
// the stream's timeout and the socket's operation, is then compiled once rather than for each of
// Beast's operations.
class Done {
public:
    template <class Handler>
    explicit Done(Handler &&handler)
        : held_(std::make_unique<Held<std::decay_t<Handler>>>(std::forward<Handler>(handler))) {}

    // The held handler is moved out and its memory freed before it runs, as Asio does.
    void operator()(boost::beast::error_code e, size_t n) { held_.release()->run(e, n); }

private:
    struct Base {
        virtual ~Base() = default;
        virtual void run(boost::beast::error_code e, size_t n) = 0;
    };
    template <class Handler>
    struct Held final : Base {
        template <class H>
        explicit Held(H &&h) : handler(std::forward<H>(h)) {}
        void run(boost::beast::error_code e, size_t n) override {
            Handler h(std::move(handler));
            delete this;
            h(e, n);
        }
        Handler handler;
    };
    std::unique_ptr<Base> held_;
};

// The TCP stream with its timeout, as Beast's HTTP and WebSocket operations see it: it hands
// each read and write on to the stream, through Buffers and Done.
class Transport {
public:
    using executor_type = Executor;
    using next_layer_type = Stream;

    template <class... Args>
    explicit Transport(Args &&...args) : stream_(std::forward<Args>(args)...) {}

    executor_type get_executor() noexcept { return stream_.get_executor(); }
    Stream &next_layer() noexcept { return stream_; }
    const Stream &next_layer() const noexcept { return stream_; }

    template <class MutableBuffers, class Handler>
    void async_read_some(const MutableBuffers &buffers, Handler &&handler) {
        readSome(Buffers<boost::asio::mutable_buffer>(buffers),
                 Done(std::forward<Handler>(handler)));
    }
    template <class ConstBuffers, class Handler>
    void async_write_some(const ConstBuffers &buffers, Handler &&handler) {
        writeSome(Buffers<boost::asio::const_buffer>(buffers),
                  Done(std::forward<Handler>(handler)));
    }
    // The synchronous forms serve the channel's client (its handshake and writes). Beast's check
    // of a synchronous stream asks for the throwing ones too, though nothing here calls them.
    template <class MutableBuffers>
    size_t read_some(const MutableBuffers &buffers, boost::beast::error_code &e) {
        return readSome(Buffers<boost::asio::mutable_buffer>(buffers), e);
    }
    template <class MutableBuffers>
    size_t read_some(const MutableBuffers &buffers) {
        boost::beast::error_code e;
        const size_t n = readSome(Buffers<boost::asio::mutable_buffer>(buffers), e);
        boost::asio::detail::throw_error(e, "read_some");
        return n;
    }
    template <class ConstBuffers>
    size_t write_some(const ConstBuffers &buffers, boost::beast::error_code &e) {
        return writeSome(Buffers<boost::asio::const_buffer>(buffers), e);
    }
    template <class ConstBuffers>
    size_t write_some(const ConstBuffers &buffers) {
        boost::beast::error_code e;
        const size_t n = writeSome(Buffers<boost::asio::const_buffer>(buffers), e);
        boost::asio::detail::throw_error(e, "write_some");
        return n;
    }

private:
    // In http.cpp alone: the stream's and the socket's operations are compiled once, not in
    // websocket.cpp too.
    void readSome(const Buffers<boost::asio::mutable_buffer> &buffers, Done done);
    void writeSome(const Buffers<boost::asio::const_buffer> &buffers, Done done);
    size_t readSome(const Buffers<boost::asio::mutable_buffer> &buffers,
                    boost::beast::error_code &e);
    size_t writeSome(const Buffers<boost::asio::const_buffer> &buffers,
                     boost::beast::error_code &e);

    Stream stream_;
};

// A WebSocket's close ends the TCP connection as it would on the stream itself.
inline void teardown(boost::beast::role_type role, Transport &transport,
                     boost::beast::error_code &e) {
    teardown(role, transport.next_layer(), e);
}

// The server's close of a channel reads what the peer still sends until it closes too (for a
// few seconds at most) before the socket closes: a socket closed with bytes unread is reset, and
// a reset can take the close frame (1009 for a message too big) from the peer before it reads it.
void drainAndClose(boost::beast::role_type role, Transport &transport, Done done);

template <class Handler>
void async_teardown(boost::beast::role_type role, Transport &transport, Handler &&handler) {
    drainAndClose(role, transport,
                  Done([handler = std::forward<Handler>(handler)](boost::beast::error_code e,
                                                                  size_t) mutable { handler(e); }));
}

// Completes the WebSocket handshake of request on stream and serves the channel until either side
// closes it. The handler must outlive the server.
void openChannel(Stream stream,
                 boost::beast::http::request<boost::beast::http::string_body> request,
                 const ChannelHandler &handler);

}  // namespace detail
}  // namespace host_tool::http
