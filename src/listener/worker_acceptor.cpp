// Accepting on a worker: accept4 until nothing waits, in bounded batches, then
// a readiness wait on the listening socket. Failures other than "nothing
// waits" and aborted connections go to the owning thread.
#include "listener/worker_acceptor.h"

#include <sys/socket.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "listener/accept_coordinator.h"
#include "listener/accept_loop.h"
#include "runtime/worker_turn.h"

namespace dirserve::listener {
namespace {

// Connections taken per turn: the worker then lets the connections it has
// queued run before it takes more, so accepting cannot starve them.
constexpr int kAcceptBatch = 16;

}  // namespace

// Every worker registers the same descriptor with its own loop; none owns it, so the
// destructor unregisters it instead of closing it. Without exclusive wake-ups every waiting
// worker wakes for each connection and all but one find nothing; accepting stays correct
// either way.
WorkerAcceptor::WorkerAcceptor(runtime::EventLoop& loop, int listen_fd,
                               AcceptCoordinator& coordinator,
                               const ConnectionCallback& on_connection,
                               std::function<void(int fd)> place)
    : loop_(loop),
      listen_fd_(listen_fd),
      coordinator_(coordinator),
      on_connection_(on_connection),
      place_(std::move(place)) {
  if (!listening_.Register(loop, listen_fd, /*exclusive=*/true)) {
    throw std::system_error(errno, std::generic_category(), "epoll_ctl");
  }
}

WorkerAcceptor::~WorkerAcceptor() { listening_.Unregister(); }

void WorkerAcceptor::Ready(runtime::Runnable& self, bool run) {
  WorkerAcceptor& acceptor = static_cast<Entry&>(self).acceptor;
  acceptor.waiting_ = false;
  if (run) {
    acceptor.Accept();
  }
}

void WorkerAcceptor::Again(runtime::Runnable& self, bool run) {
  WorkerAcceptor& acceptor = static_cast<Entry&>(self).acceptor;
  acceptor.again_queued_ = false;
  if (run) {
    acceptor.Accept();
  }
}

void WorkerAcceptor::Accept() {
  for (int taken = 0; taken < kAcceptBatch; ++taken) {
    if (coordinator_.Paused()) {
      return;  // resumed by a post from the owning thread
    }
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      place_(fd);
      continue;
    }
    const int error_number = errno;
    switch (ClassifyAcceptError(error_number)) {
      case AcceptFailure::kNothingPending:
        WaitForConnection();
        return;
      case AcceptFailure::kAborted:
        continue;
      case AcceptFailure::kTemporary:
      case AcceptFailure::kFatal:
        // Descriptors kept for this turn are given back before a lack of them counts.
        if ((error_number == EMFILE || error_number == ENFILE) &&
            runtime::WorkerTurn::Here().ReleaseDescriptors()) {
          continue;
        }
        coordinator_.Report(error_number);
        return;
    }
  }
  // Connections may still wait, and the readiness edge for them has passed:
  // come back after what is queued rather than wait for a new one.
  if (!again_queued_) {
    again_queued_ = true;
    loop_.Post(again_);
  }
}

void WorkerAcceptor::WaitForConnection() {
  if (waiting_) {
    return;
  }
  waiting_ = true;
  // Only called when accept4 has just found nothing.
  listening_.WaitReadable(ready_);
}

// The connection options come with the descriptor: an accepted socket
// inherits them from the listening socket, where they were set once.
void WorkerAcceptor::ServeCounted(int fd) { on_connection_(loop_, fd); }

}  // namespace dirserve::listener
