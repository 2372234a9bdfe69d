// The pause flag and the failure queue. The eventfd lets the owning thread
// wait for a report and for the listening socket in one poll(2).
#include "listener/accept_coordinator.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace dirserve::listener {

AcceptCoordinator::AcceptCoordinator() : wake_fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (wake_fd_ < 0) {
    throw std::system_error(errno, std::system_category(), "eventfd");
  }
}

AcceptCoordinator::~AcceptCoordinator() { ::close(wake_fd_); }

void AcceptCoordinator::Report(int error_number) {
  {
    std::lock_guard lock(mutex_);
    reports_.push_back(error_number);
    paused_.store(true, std::memory_order_release);
  }
  const std::uint64_t one = 1;
  (void)::write(wake_fd_, &one, sizeof one);
}

std::vector<int> AcceptCoordinator::TakeReports() {
  // Reset the counter before taking the queue: a report that lands in between
  // is taken now and merely leaves one spurious wake-up behind.
  std::uint64_t count = 0;
  (void)::read(wake_fd_, &count, sizeof count);
  std::lock_guard lock(mutex_);
  std::vector<int> taken;
  taken.swap(reports_);
  return taken;
}

bool AcceptCoordinator::Resume() {
  std::lock_guard lock(mutex_);
  if (!reports_.empty()) {
    return false;
  }
  paused_.store(false, std::memory_order_release);
  return true;
}

}  // namespace dirserve::listener
