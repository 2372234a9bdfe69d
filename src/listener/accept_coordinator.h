// Where the accepting workers meet the thread that owns the listening socket:
// a shared pause flag and the queue of accept failures the workers report.
// One queue keeps one back-off sequence for the whole listener, however many
// workers hit a failure.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

namespace dirserve::listener {

class AcceptCoordinator {
 public:
  AcceptCoordinator();  // throws std::system_error when no eventfd can be made
  AcceptCoordinator(const AcceptCoordinator&) = delete;
  AcceptCoordinator& operator=(const AcceptCoordinator&) = delete;
  ~AcceptCoordinator();

  // Workers take no connection while this is set.
  bool Paused() const { return paused_.load(std::memory_order_acquire); }

  // From a worker: its accept failed with `error_number` (temporary or fatal).
  // Pauses accepting on every worker and wakes the owning thread.
  void Report(int error_number);

  // The error numbers reported since the last call, oldest first.
  std::vector<int> TakeReports();

  // Clears the pause unless reports came in meanwhile; returns whether the
  // workers may accept again.
  bool Resume();

  // Readable while reports may be waiting; for poll(2) on the owning thread.
  int WakeFd() const { return wake_fd_; }

 private:
  std::atomic<bool> paused_{false};
  std::mutex mutex_;
  std::vector<int> reports_;
  int wake_fd_ = -1;
};

}  // namespace dirserve::listener
