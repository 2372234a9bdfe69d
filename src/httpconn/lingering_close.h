// LingeringClose: how a connection ends when it closes at once after a reply
// while request bytes are still unread. A plain close would make the kernel
// answer those bytes with a reset, which destroys the part of the reply the
// peer has not read yet.
#pragma once

#include <chrono>

namespace dirserve::httpconn {

// The longest a closing connection keeps reading: the pause of the half-close.
inline constexpr std::chrono::milliseconds kLingerTime{500};

// Shuts down the sending direction of the connected socket `fd` (owned from now on, registered
// with no loop), so the peer reads the whole reply and then the end of the stream; then reads
// and discards what arrives until the peer ends its stream, a read fails or kLingerTime has
// passed, and closes. Returns at once: the drain waits on this thread's loop holding only the
// socket, its registration and a timer.
void LingerAndClose(int fd);

}  // namespace dirserve::httpconn
