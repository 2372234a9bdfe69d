// Fuzzes SniffContentType: never empty, and only the first 512 bytes count.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mediatypes/sniff_content_type.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view data(reinterpret_cast<const char*>(bytes), size);
  const std::string_view type = dirserve::mediatypes::SniffContentType(data);
  if (type.empty() || type != dirserve::mediatypes::SniffContentType(data.substr(0, 512))) {
    std::abort();
  }
  return 0;
}
