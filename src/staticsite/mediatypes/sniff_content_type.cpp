// Placeholder until content sniffing lands.
#include "staticsite/mediatypes/sniff_content_type.h"

namespace dirserve::mediatypes {

std::string_view SniffContentType(std::string_view /*content*/) {
  return "text/plain; charset=utf-8";
}

}  // namespace dirserve::mediatypes
