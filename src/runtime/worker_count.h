// How many workers start: one per core the process may run on, as long as the
// workers' own descriptors (epoll instance, wake-up) leave at least a quarter
// of the soft descriptor limit free for connections; never fewer than one.
// Also the two measurements the rule needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace dirserve::runtime {

// The largest n from 1 to `cores` for which `in_use` descriptors plus n times
// `per_worker` leave a quarter of `soft_limit` (rounded up) free; 1 when not
// even one worker leaves that much, `cores` when `soft_limit` is absent
// (unlimited or unknown).
std::size_t WorkerCountWithin(std::size_t cores, std::optional<std::uint64_t> soft_limit,
                              std::size_t in_use, std::size_t per_worker);

// The soft RLIMIT_NOFILE of this process; absent when unlimited or unknown.
std::optional<std::uint64_t> SoftDescriptorLimit();

// The descriptors this process has open now; absent when that cannot be read
// (no /proc, or no descriptor left to read it with).
std::optional<std::size_t> OpenDescriptorCount();

}  // namespace dirserve::runtime
