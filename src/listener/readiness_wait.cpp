// The queued readiness wait and the exclusive registration, over the epoll
// reactor's operation queue and descriptor set.
#include "listener/readiness_wait.h"

#include <sys/epoll.h>

#include <asio/detail/epoll_reactor.hpp>
#include <asio/execution/context.hpp>
#include <asio/query.hpp>

namespace dirserve::listener {
namespace {

using asio::detail::epoll_reactor;

// The socket's implementation: its descriptor and the reactor's data for it. Reached through a
// derived class, where the socket keeps it for its subclasses.
struct SocketAccess : asio::ip::tcp::socket {
  static auto& Implementation(asio::ip::tcp::socket& socket) {
    return (socket.*(&SocketAccess::impl_)).get_implementation();
  }
};

// The reactor's epoll descriptor, which it keeps to itself. An explicit instantiation may name
// a private member; the friend it defines hands the member out.
template <typename Tag, typename Tag::Member kMember>
struct ExposeMember {
  friend typename Tag::Member MemberOf(Tag /*tag*/) { return kMember; }
};
struct EpollFdTag {
  using Member = int epoll_reactor::*;
  friend Member MemberOf(EpollFdTag tag);
};
template struct ExposeMember<EpollFdTag, &epoll_reactor::epoll_fd_>;

// The socket's reactor: the io_context's service, looked up in its registry.
epoll_reactor& ReactorOf(asio::ip::tcp::socket& socket) {
  return asio::use_service<epoll_reactor>(
      asio::query(socket.get_executor(), asio::execution::context));
}

}  // namespace

ReadinessWait::ReadinessWait(Callback ready)
    : asio::detail::reactor_op(std::error_code(), &ReadinessWait::Perform,
                               &ReadinessWait::Complete),
      ready_(ready) {}

void ReadinessWait::Start(asio::ip::tcp::socket& socket) {
  auto& implementation = SocketAccess::Implementation(socket);
  ec_ = std::error_code();
  // Queued for reading with a speculative attempt allowed: the reactor then leaves the
  // registration alone. The attempt is Perform() below, made only if the reactor reported the
  // socket since its last wait ended; the caller's read has just found nothing since.
  starting_ = true;
  ReactorOf(socket).start_op(epoll_reactor::read_op, implementation.socket_,
                             implementation.reactor_data_, this, true, true);
  starting_ = false;
}

asio::detail::reactor_op::status ReadinessWait::Perform(asio::detail::reactor_op* base) {
  auto* wait = static_cast<ReadinessWait*>(base);
  if (wait->starting_) {
    return not_done;
  }
  // Reported by the reactor. "Exhausted" tells it that the next wait need not look first: the
  // waiter reads until a read finds nothing before it waits again.
  return done_and_exhausted;
}

void ReadinessWait::Complete(void* owner, asio::detail::scheduler_operation* base,
                             const std::error_code& /*error*/, std::size_t /*bytes*/) {
  auto* wait = static_cast<ReadinessWait*>(static_cast<asio::detail::reactor_op*>(base));
  wait->ready_(*wait, wait->ec_, owner != nullptr);
}

bool RegisterExclusive(asio::ip::tcp::socket& socket) {
  auto& implementation = SocketAccess::Implementation(socket);
  const int epoll_fd = ReactorOf(socket).*MemberOf(EpollFdTag{});
  const int fd = implementation.socket_;
  epoll_event event{};
  event.data.ptr = implementation.reactor_data_;
  // Exclusive wake-ups can only be asked for when the descriptor is added.
  if (::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, fd, &event) != 0) {
    return false;
  }
  event.events = EPOLLIN | EPOLLET | EPOLLEXCLUSIVE;
  if (::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &event) == 0) {
    return true;
  }
  // As the reactor registered it.
  event.events = EPOLLIN | EPOLLERR | EPOLLHUP | EPOLLPRI | EPOLLET;
  (void)::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &event);
  return false;
}

}  // namespace dirserve::listener
