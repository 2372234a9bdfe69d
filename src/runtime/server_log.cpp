// ServerLog: entry formatting and the one locked write per entry, so that
// entries from concurrent connections never interleave.
#include "runtime/server_log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

namespace dirserve::runtime {

std::string FormatLogEntry(const std::tm& local, std::string_view message) {
  char header[64];
  const int n =
      std::snprintf(header, sizeof header, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                    local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::string entry;
  entry.reserve(static_cast<std::size_t>(n) + message.size() + 1);
  entry.append(header, static_cast<std::size_t>(n));
  entry.append(message);
  if (message.empty() || message.back() != '\n') {
    entry.push_back('\n');
  }
  return entry;
}

void ServerLogWrite(std::string_view message) {
  static std::mutex mutex;
  static const bool tz_ready = (::tzset(), true);
  (void)tz_ready;

  std::lock_guard lock(mutex);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  const std::string entry = FormatLogEntry(local, message);
  // One write normally takes the whole entry; only a short write or an
  // interrupted one needs another.
  std::size_t done = 0;
  while (done < entry.size()) {
    const ssize_t w = ::write(STDERR_FILENO, entry.data() + done, entry.size() - done);
    if (w < 0 && errno == EINTR) {
      continue;
    }
    if (w <= 0) {
      return;
    }
    done += static_cast<std::size_t>(w);
  }
}

}  // namespace dirserve::runtime
