// Placeholder until the date reader lands.
#include "httpconn/http_date.h"

namespace dirserve::httpconn {

std::optional<std::int64_t> ParseHttpDate(std::string_view /*value*/) { return std::nullopt; }

}  // namespace dirserve::httpconn
