// What http.cpp and websocket.cpp share: Beast's types, so only those two files see them.
#pragma once

#include <string>

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "tools/dravel-host/http/http.h"

namespace host_tool::http {

namespace detail {

// Completes the WebSocket handshake of request on stream and serves the channel until either side
// closes it. The handler must outlive the server.
void openChannel(boost::beast::tcp_stream stream,
                 boost::beast::http::request<boost::beast::http::string_body> request,
                 const ChannelHandler &handler);

}  // namespace detail
}  // namespace host_tool::http
