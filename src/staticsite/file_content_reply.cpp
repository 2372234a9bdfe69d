// Placeholder until file replies land: the whole file with its length.
#include "staticsite/file_content_reply.h"

#include <string>

namespace dirserve::staticsite {

asio::awaitable<void> FileContentReply(httpconn::ParsedRequest& request,
                                       httpconn::Response& response, const FileStatus& status,
                                       int fd) {
  response.Header().Set("Content-Length", std::to_string(status.size));
  response.SetStatus(200);
  if (request.method != "HEAD") {
    co_await response.WriteFile(fd, status.size);
  }
}

}  // namespace dirserve::staticsite
