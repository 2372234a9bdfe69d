// Accepting on a worker: accept4 until nothing waits, in bounded batches, then
// a readiness wait on the listening socket. Failures other than "nothing
// waits" and aborted connections go to the owning thread.
#include "listener/worker_acceptor.h"

#include <sys/socket.h>

#include <cerrno>
#include <utility>

#include <asio/post.hpp>

#include "listener/accept_coordinator.h"
#include "listener/accept_loop.h"
#include "listener/worker_turn.h"

namespace dirserve::listener {
namespace {

// Connections taken per turn: the worker then lets the connections it has
// queued run before it takes more, so accepting cannot starve them.
constexpr int kAcceptBatch = 16;

}  // namespace

struct WorkerAcceptor::Wait : ReadinessWait {
  explicit Wait(WorkerAcceptor* owner) : ReadinessWait(&Ready), acceptor(owner) {}
  static void Ready(ReadinessWait& wait, std::error_code error, bool run) {
    auto& self = static_cast<Wait&>(wait);
    if (!run || self.acceptor == nullptr) {
      delete &self;
      return;
    }
    self.acceptor->waiting_ = false;
    if (!error) {
      self.acceptor->Accept();
    }
  }
  WorkerAcceptor* acceptor;
};

// Every worker registers the same descriptor with its own reactor; none owns
// it, so the destructor releases it instead of closing it.
WorkerAcceptor::WorkerAcceptor(asio::io_context& context, int listen_fd,
                               const asio::ip::tcp& protocol, AcceptCoordinator& coordinator,
                               const ConnectionCallback& on_connection)
    : context_(context),
      listening_(context, protocol, listen_fd),
      wait_(std::make_unique<Wait>(this)),
      listen_fd_(listen_fd),
      protocol_(protocol),
      coordinator_(coordinator),
      on_connection_(on_connection) {
  // Without exclusive wake-ups every waiting worker wakes for each connection and all but one
  // find nothing; accepting stays correct either way.
  (void)RegisterExclusive(listening_);
}

WorkerAcceptor::~WorkerAcceptor() {
  if (waiting_) {
    // Releasing cancels the queued wait; the io_context frees it, unrun, when it goes.
    wait_.release()->acceptor = nullptr;
  }
  std::error_code ignored;
  (void)listening_.release(ignored);
}

void WorkerAcceptor::Accept() {
  for (int taken = 0; taken < kAcceptBatch; ++taken) {
    if (coordinator_.Paused()) {
      return;  // resumed by a post from the owning thread
    }
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      if (place_) {
        place_(fd);
      } else {
        Serve(fd);
      }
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
            WorkerTurn::Here().ReleaseDescriptors()) {
          continue;
        }
        coordinator_.Report(error_number);
        return;
    }
  }
  // Connections may still wait, and the readiness edge for them has passed:
  // come back after what is queued rather than wait for a new one.
  asio::post(context_, [this] { Accept(); });
}

void WorkerAcceptor::WaitForConnection() {
  if (waiting_) {
    return;
  }
  waiting_ = true;
  // Only called when accept4 has just found nothing: no check before waiting.
  wait_->Start(listening_);
}

// The connection options come with the descriptor: an accepted socket
// inherits them from the listening socket, where they were set once.
void WorkerAcceptor::Serve(int fd) {
  if (held_ != nullptr) {
    held_->fetch_add(1, std::memory_order_relaxed);
  }
  ServeCounted(fd);
}

void WorkerAcceptor::ServeCounted(int fd) { on_connection_(context_, protocol_, fd); }

void WorkerAcceptor::PlaceWith(std::function<void(int fd)> place) { place_ = std::move(place); }

}  // namespace dirserve::listener
