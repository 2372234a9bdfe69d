// Listen and serve: resolve, open the listening socket, start the workers
// accepting on it and run the owning thread's part of the accept loop until
// accepting fails for good.
#include "listener/listen_and_serve.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "listener/accept_coordinator.h"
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
  // Several workers wait on the socket and only one gets each connection: the
  // others must find nothing rather than block.
  (void)::fcntl(listening.fd, F_SETFL, ::fcntl(listening.fd, F_GETFL) | O_NONBLOCK);
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  ::getsockname(listening.fd, reinterpret_cast<sockaddr*>(&bound), &length);
  const asio::ip::tcp protocol =
      bound.ss_family == AF_INET6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4();

  std::string failure;
  {
    AcceptCoordinator coordinator;
    Workers workers(listening.fd, protocol, coordinator, on_connection);
    failure = RunAcceptLoop(listening.fd, coordinator, workers);
  }  // the workers stop with the service
  ::close(listening.fd);
  return failure;
}

}  // namespace dirserve::listener
