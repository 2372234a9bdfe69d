// Listen and serve: resolve, open the listening socket, start the workers
// accepting on it and run the owning thread's part of the accept loop until
// accepting fails for good.
#include "listener/listen_and_serve.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <system_error>

#include "listener/accept_coordinator.h"
#include "listener/accept_loop.h"
#include "listener/listen_address.h"
#include "listener/listening_socket.h"
#include "listener/system_error_text.h"
#include "listener/workers.h"

namespace dirserve::listener {
namespace {

// "listen tcp <address>: <call>: <cause>", the call taken from the exception
// text ("epoll: Too many open files") when it names one.
std::string SetUpErrorText(const std::string& address, const std::system_error& e) {
  const std::string what = e.what();
  const std::string tail = ": " + e.code().message();
  std::string text = "listen tcp " + address + ": ";
  if (what.size() > tail.size() && what.ends_with(tail)) {
    text.append(what, 0, what.size() - tail.size());
    text += ": ";
  }
  text += SystemErrorText(e.code().value());
  return text;
}

}  // namespace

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

  std::string failure;
  try {
    AcceptCoordinator coordinator;
    Workers workers(listening.fd, coordinator, on_connection);
    failure = RunAcceptLoop(listening.fd, coordinator, workers);
    // The workers stop with the service, before the socket closes.
  } catch (const std::system_error& e) {
    // No worker could be set up (descriptors or threads ran out): serving
    // cannot start, which ends in the failure line like a failed bind.
    failure = SetUpErrorText(resolved.address->text, e);
  }
  ::close(listening.fd);
  return failure;
}

}  // namespace dirserve::listener
