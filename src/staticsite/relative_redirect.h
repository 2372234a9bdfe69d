// RelativeRedirect: the 301 reply with a relative Location that moves a
// trailing slash, and the last-segment rule its targets are made from.
#pragma once

#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "httpconn/parsed_request.h"
#include "httpconn/response.h"

namespace dirserve::staticsite {

// The text after the final "/" once all trailing slashes are removed; "/" when
// nothing is left.
std::string_view LastSegment(std::string_view path);

// `target` as decoded bytes with only "%", "#" and "?" escaped (as %25, %23 and
// %3F), then "?" and the raw query when that is not empty. Those three bytes
// would otherwise end the path or start an escape when a client resolves the
// reference; every other byte, space and UTF-8 included, stays raw.
std::string RelativeLocation(std::string_view target, std::string_view raw_query);

asio::awaitable<void> RelativeRedirect(const httpconn::ParsedRequest& request,
                                       httpconn::Response& response, std::string_view target);

}  // namespace dirserve::staticsite
