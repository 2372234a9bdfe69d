// RequestDispatcher: answers "*" itself, redirects non-canonical paths and
// hands every other request to the handler whose pattern covers its path.
#pragma once

#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "httpconn/request_handler.h"

namespace dirserve::staticsite {

// Whether `pattern` covers `path`: a pattern ending with "/" covers every path
// that begins with it, any other pattern only the path equal to it.
bool PatternCovers(std::string_view pattern, std::string_view path);

class RequestDispatcher : public httpconn::RequestHandler {
 public:
  // Filled by the start sequence before listening; only read afterwards.
  void Register(std::string pattern, std::shared_ptr<httpconn::RequestHandler> handler);
  // Dispatch.
  void Serve(httpconn::ParsedRequest& request, httpconn::Reply& reply) override;

 private:
  // The handler of the longest covering pattern, or nullptr.
  httpconn::RequestHandler* Lookup(std::string_view path) const;
  void HandOff(httpconn::ParsedRequest& request, httpconn::Reply& reply);

  mutable std::shared_mutex mutex_;
  std::vector<std::pair<std::string, std::shared_ptr<httpconn::RequestHandler>>> patterns_;
};

}  // namespace dirserve::staticsite
