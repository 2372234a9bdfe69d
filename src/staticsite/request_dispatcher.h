// RequestDispatcher: answers "*" itself, redirects non-canonical paths and
// hands every other request to the handler whose pattern covers its path.
#pragma once

#include <memory>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "httpconn/request_handler.h"

namespace dirserve::staticsite {

class RequestDispatcher : public httpconn::RequestHandler {
 public:
  void Register(std::string pattern, std::shared_ptr<httpconn::RequestHandler> handler);
  // Dispatch.
  asio::awaitable<void> Serve(httpconn::ParsedRequest& request,
                              httpconn::Response& response) override;

 private:
  httpconn::RequestHandler* Lookup(const std::string& path) const;

  mutable std::shared_mutex mutex_;
  std::vector<std::pair<std::string, std::shared_ptr<httpconn::RequestHandler>>> patterns_;
};

}  // namespace dirserve::staticsite
