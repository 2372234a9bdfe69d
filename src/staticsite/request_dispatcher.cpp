// Placeholder until dispatch lands: every request goes to the "/" handler.
#include "staticsite/request_dispatcher.h"

#include <mutex>

namespace dirserve::staticsite {

void RequestDispatcher::Register(std::string pattern,
                                 std::shared_ptr<httpconn::RequestHandler> handler) {
  std::unique_lock lock(mutex_);
  patterns_.emplace_back(std::move(pattern), std::move(handler));
}

httpconn::RequestHandler* RequestDispatcher::Lookup(const std::string& /*path*/) const {
  std::shared_lock lock(mutex_);
  return patterns_.empty() ? nullptr : patterns_.front().second.get();
}

asio::awaitable<void> RequestDispatcher::Serve(httpconn::ParsedRequest& request,
                                               httpconn::Response& response) {
  if (httpconn::RequestHandler* h = Lookup(request.path)) {
    co_await h->Serve(request, response);
  }
}

}  // namespace dirserve::staticsite
