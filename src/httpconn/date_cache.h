// The Date field's text, formatted at most once per second per thread.
#pragma once

#include <string_view>

namespace dirserve::httpconn {

// The current time as an HTTP-date. The view stays valid until the next call on
// this thread.
std::string_view CurrentHttpDate();

}  // namespace dirserve::httpconn
