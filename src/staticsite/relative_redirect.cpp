// RelativeRedirect.
#include "staticsite/relative_redirect.h"

namespace dirserve::staticsite {

// Produces a 301 whose Location is relative, so the client resolves it against the URL it asked
// for. RelativeRedirect has RelativeLocation escape the target and add the request's raw query,
// then sets header and status without writing a body. LastSegment cuts a path down to its final
// name, as a view into the caller's buffer.
std::string_view LastSegment(std::string_view path) {
  while (!path.empty() && path.back() == '/') {
    path.remove_suffix(1);
  }
  if (path.empty()) {
    return "/";
  }
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string RelativeLocation(std::string_view target, std::string_view raw_query) {
  std::string location;
  location.reserve(target.size() + raw_query.size() + 1);
  // One pass over the input, so an added "%" is not escaped again: "a%b" becomes "a%25b".
  for (const char byte : target) {
    switch (byte) {
      case '%':
        location.append("%25");
        break;
      case '#':
        location.append("%23");
        break;
      case '?':
        location.append("%3F");
        break;
      default:
        location.push_back(byte);
    }
  }
  if (!raw_query.empty()) {
    location.push_back('?');
    location.append(raw_query);
  }
  return location;
}

asio::awaitable<void> RelativeRedirect(const httpconn::ParsedRequest& request,
                                       httpconn::Response& response, std::string_view target) {
  const std::string location = RelativeLocation(target, request.raw_query);
  response.Header().Set("Location", location);
  response.SetStatus(301);
  co_return;
}

}  // namespace dirserve::staticsite
