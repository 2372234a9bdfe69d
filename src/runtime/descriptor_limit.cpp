// Raising the soft descriptor limit to the hard one.
#include "runtime/descriptor_limit.h"

#include <sys/resource.h>

namespace dirserve::runtime {

void RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) {
    return;
  }
  limit.rlim_cur = limit.rlim_max;
  // Failing leaves the limit as it was: serving with it is still right.
  static_cast<void>(::setrlimit(RLIMIT_NOFILE, &limit));
}

}  // namespace dirserve::runtime
