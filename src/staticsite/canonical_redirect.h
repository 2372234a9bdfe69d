// CanonicalRedirect: the permanent redirect of a non-canonical request path to
// its canonical form.
#pragma once

#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "httpconn/parsed_request.h"
#include "httpconn/response.h"

namespace dirserve::staticsite {

// The Location value: `target` with every byte of 0x80 or above written as "%"
// and two lower-case hexadecimal digits.
std::string RedirectLocation(std::string_view target);

// The body sent to GET: a link to the HTML-escaped target (bytes of 0x80 and
// above as they are) labelled with the status text, then two line feeds.
std::string RedirectBody(std::string_view target, std::string_view status_text);

// Location for every method, Content-Type for GET and HEAD, the body for GET.
asio::awaitable<void> CanonicalRedirect(const httpconn::ParsedRequest& request,
                                        httpconn::Response& response, std::string_view target,
                                        int status);

}  // namespace dirserve::staticsite
