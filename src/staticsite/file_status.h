// FileStatus and ModTime: what the handlers know of an opened file.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace dirserve::staticsite {

struct ModTime {
  std::int64_t sec = 0;   // seconds since the Unix epoch (may be negative)
  std::int32_t nsec = 0;  // 0..999,999,999

  // The zero instant (0001-01-01 00:00:00 UTC) or exactly the Unix epoch.
  bool IsUnset() const { return (sec == kZeroInstant && nsec == 0) || (sec == 0 && nsec == 0); }
  bool IsZeroInstant() const { return sec == kZeroInstant && nsec == 0; }
  static constexpr std::int64_t kZeroInstant = -62135596800;
};

struct FileStatus {
  std::string name;  // last segment of the opened path (a link's own name)
  std::int64_t size = 0;
  ModTime mtime;
  bool is_directory = false;
  mode_t mode = 0;
};

}  // namespace dirserve::staticsite
