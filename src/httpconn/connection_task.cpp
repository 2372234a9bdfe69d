// Placeholder until the connection task lands: closes every connection.
#include "httpconn/connection_task.h"

namespace dirserve::httpconn {

asio::awaitable<void> ServeConnection(asio::ip::tcp::socket socket, RequestHandler& /*handler*/) {
  std::error_code ignored;
  socket.close(ignored);
  co_return;
}

}  // namespace dirserve::httpconn
