// Per-thread cache of the Date text: every reply needs it, the text changes once a second.
#include "httpconn/date_cache.h"

#include <ctime>

#include "httpconn/http_date.h"

namespace dirserve::httpconn {
namespace {

struct DateCache {
  std::time_t second = -1;
  std::size_t length = 0;
  char text[kHttpDateMaxLength];
};

thread_local DateCache date_cache;

}  // namespace

std::string_view CurrentHttpDate() {
  std::time_t now = std::time(nullptr);
  if (now != date_cache.second) {
    date_cache.length = FormatHttpDate(now, date_cache.text);
    date_cache.second = now;
  }
  return {date_cache.text, date_cache.length};
}

}  // namespace dirserve::httpconn
