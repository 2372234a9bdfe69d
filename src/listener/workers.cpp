// The workers' accepting: an acceptor on every worker's loop, the placement of
// what it accepts, the rare hand-off of a socket accepted on the owning thread.
#include "listener/workers.h"

namespace dirserve::listener {

namespace {

std::vector<std::unique_ptr<WorkerAcceptor>> RoomForAcceptors(std::size_t count) {
  std::vector<std::unique_ptr<WorkerAcceptor>> room;
  room.reserve(count == 0 ? runtime::UsableCpuCount() + 1 : count);
  return room;
}

}  // namespace

// A worker's thread may place a connection while the next worker is still being set up: the
// room for the acceptors is reserved first, so none of them moves, and each is in place before
// its worker's thread starts.
Workers::Workers(int listen_fd, AcceptCoordinator& coordinator,
                 const ConnectionCallback& on_connection, std::size_t count)
    : acceptors_(RoomForAcceptors(count)),
      threads_(
          count,
          [&, this](std::size_t index, runtime::EventLoop& loop) {
            auto acceptor =
                std::make_unique<WorkerAcceptor>(loop, listen_fd, coordinator, on_connection,
                                                 [this, index](int fd) { Place(index, fd); });
            loop.PostFromAnyThread([accepting = acceptor.get()] { accepting->Accept(); });
            acceptors_.push_back(std::move(acceptor));
          },
          [this](std::size_t /*index*/) { acceptors_.pop_back(); }) {}

Workers::~Workers() {
  threads_.Stop();
  acceptors_.clear();
}

void Workers::HandOff(int fd) { ServeOn(threads_.NextInTurn(), fd); }

void Workers::Place(std::size_t from, int fd) {
  const std::size_t chosen = threads_.Place(from);
  if (chosen == from) {
    acceptors_[from]->ServeCounted(fd);
    return;
  }
  ServeOn(chosen, fd);
}

void Workers::ServeOn(std::size_t worker, int fd) {
  threads_.Loop(worker).PostFromAnyThread(
      [fd, acceptor = acceptors_[worker].get()] { acceptor->ServeCounted(fd); });
}

void Workers::ResumeAccepting() {
  for (std::size_t i = 0; i < threads_.Count(); ++i) {
    threads_.Loop(i).PostFromAnyThread([acceptor = acceptors_[i].get()] { acceptor->Accept(); });
  }
}

}  // namespace dirserve::listener
