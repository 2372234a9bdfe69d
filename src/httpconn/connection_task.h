// The connection task: reads requests one after another, hands each to the
// handler, completes its response and decides about reuse.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "httpconn/connection_socket.h"
#include "httpconn/request_handler.h"

namespace dirserve::httpconn {

asio::awaitable<void> ServeConnection(ConnectionSocket socket, RequestHandler& handler);
// A socket registered with its reactor already (in-process servers, fuzzing).
asio::awaitable<void> ServeConnection(asio::ip::tcp::socket socket, RequestHandler& handler);

}  // namespace dirserve::httpconn
