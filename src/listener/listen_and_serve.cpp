// Listen and serve: resolve, open the listening socket, start the workers and
// run the accept loop on the calling thread until it fails for good.
#include "listener/listen_and_serve.h"

#include <sys/socket.h>
#include <unistd.h>

#include "listener/accept_loop.h"
#include "listener/listen_address.h"
#include "listener/listening_socket.h"
#include "listener/workers.h"

namespace dirserve::listener {

std::string ListenAndServe(std::string_view address, int backlog,
                           const ConnectionCallback& on_connection) {
  const ResolvedAddress resolved = ResolveListenAddress(address);
  if (!resolved.address) {
    return resolved.error;
  }
  const ListeningSocket listening = OpenListeningSocket(*resolved.address, backlog);
  if (listening.fd < 0) {
    return listening.error;
  }
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  ::getsockname(listening.fd, reinterpret_cast<sockaddr*>(&bound), &length);
  const asio::ip::tcp protocol =
      bound.ss_family == AF_INET6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4();

  std::string failure;
  {
    Workers workers(on_connection);
    failure = RunAcceptLoop(listening.fd, [&](int fd) { workers.HandOff(fd, protocol); });
    ::close(listening.fd);
  }  // the workers stop with the service
  return failure;
}

}  // namespace dirserve::listener
