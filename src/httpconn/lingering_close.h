// LingeringClose: how a connection ends when it closes at once after a reply
// while request bytes are still unread. A plain close would make the kernel
// answer those bytes with a reset, which destroys the part of the reply the
// peer has not read yet.
#pragma once

#include <chrono>

#include <asio/ip/tcp.hpp>

namespace dirserve::httpconn {

// The longest a closing connection keeps reading: the pause of the half-close.
inline constexpr std::chrono::milliseconds kLingerTime{500};

// Shuts down the sending direction of `socket` (registered with its reactor), so the peer
// reads the whole reply and then the end of the stream; then reads and discards what arrives
// until the peer ends its stream, a read fails or kLingerTime has passed, and closes. Returns
// at once: the drain waits on the socket's executor holding only the socket and a timer.
void LingerAndClose(asio::ip::tcp::socket socket);

}  // namespace dirserve::httpconn
