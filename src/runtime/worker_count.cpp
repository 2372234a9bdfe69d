// The worker-count rule and the descriptor measurements behind it.
#include "runtime/worker_count.h"

#include <dirent.h>
#include <sys/resource.h>

namespace dirserve::runtime {

std::size_t WorkerCountWithin(std::size_t cores, std::optional<std::uint64_t> soft_limit,
                              std::size_t in_use, std::size_t per_worker) {
  if (cores <= 1 || !soft_limit || per_worker == 0) {
    return cores == 0 ? 1 : cores;
  }
  // A worker that leaves no descriptor for connections serves nobody, and a
  // limit that the workers exhaust stays exhausted: keep a quarter for
  // connections, so that serving resumes once they close.
  const std::uint64_t reserve = (*soft_limit + 3) / 4;
  if (*soft_limit < reserve + in_use) {
    return 1;
  }
  const std::uint64_t fit = (*soft_limit - reserve - in_use) / per_worker;
  if (fit < 1) {
    return 1;
  }
  return fit < cores ? static_cast<std::size_t>(fit) : cores;
}

std::optional<std::uint64_t> SoftDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

std::optional<std::size_t> OpenDescriptorCount() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) {
    return std::nullopt;
  }
  std::size_t entries = 0;
  while (const dirent* entry = ::readdir(dir)) {
    entries += entry->d_name[0] != '.';
  }
  ::closedir(dir);
  // The directory's own descriptor is among the entries.
  return entries - 1;
}

}  // namespace dirserve::runtime
