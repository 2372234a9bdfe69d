// Registration of a descriptor with a loop's epoll, and the readiness it reports.
#include "runtime/watch.h"

#include <sys/epoll.h>

namespace dirserve::runtime {

bool Watch::Register(EventLoop& loop, int fd, bool exclusive) {
  epoll_event e{};
  e.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
  e.data.ptr = this;
  if (exclusive) {
    // An exclusive entry may not ask for the peer's end; a listening socket has none.
    epoll_event only_in{};
    only_in.events = EPOLLIN | EPOLLET | EPOLLEXCLUSIVE;
    only_in.data.ptr = this;
    if (::epoll_ctl(loop.EpollFd(), EPOLL_CTL_ADD, fd, &only_in) == 0) {
      loop_ = &loop;
      fd_ = fd;
      return true;
    }
    e.events = EPOLLIN | EPOLLET;
  }
  if (::epoll_ctl(loop.EpollFd(), EPOLL_CTL_ADD, fd, &e) != 0) {
    return false;
  }
  loop_ = &loop;
  fd_ = fd;
  return true;
}

void Watch::Unregister() {
  if (loop_ != nullptr) {
    epoll_event ignored{};
    (void)::epoll_ctl(loop_->EpollFd(), EPOLL_CTL_DEL, fd_, &ignored);
  }
  Closed();
}

void Watch::Closed() {
  loop_ = nullptr;
  fd_ = -1;
  reader_ = writer_ = nullptr;
}

void Watch::Report(std::uint32_t events) {
  // A failure or hang-up ends both directions: each waiter finds it with its next call.
  constexpr std::uint32_t kEnds = EPOLLERR | EPOLLHUP;
  if ((events & (EPOLLIN | EPOLLRDHUP | kEnds)) != 0 && reader_ != nullptr) {
    Runnable& r = *reader_;
    reader_ = nullptr;
    loop_->Post(r);
  }
  if ((events & (EPOLLOUT | kEnds)) != 0 && writer_ != nullptr) {
    Runnable& r = *writer_;
    writer_ = nullptr;
    loop_->Post(r);
  }
}

}  // namespace dirserve::runtime
