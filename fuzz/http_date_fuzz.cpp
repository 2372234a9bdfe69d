// Fuzzes the HTTP-date reader: any date it accepts must be written back by
// the writer as a value that reads as the same instant.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "httpconn/http_date.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  const auto instant = dirserve::httpconn::ParseHttpDate(value);
  if (instant) {
    const std::string written = dirserve::httpconn::HttpDate(*instant);
    const auto again = dirserve::httpconn::ParseHttpDate(written);
    if (!again || *again != *instant) {
      std::abort();
    }
  }
  return 0;
}
