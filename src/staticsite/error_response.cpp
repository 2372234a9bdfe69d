// ErrorResponse: the plain-text error reply (its two fixed fields, the status
// and the message with a line feed as body) shared by every failure of the
// static file service.
#include "staticsite/error_response.h"

#include <string>

namespace dirserve::staticsite {

runtime::Task<void> ErrorResponse(httpconn::Response& response, std::string_view message,
                                  int status) {
  response.Header().Set("Content-Type", "text/plain; charset=utf-8");
  response.Header().Set("X-Content-Type-Options", "nosniff");
  response.SetStatus(status);
  std::string body;
  body.reserve(message.size() + 1);
  body.append(message);
  body.push_back('\n');
  co_await response.Write(body);
}

}  // namespace dirserve::staticsite
