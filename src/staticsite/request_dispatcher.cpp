// RequestDispatcher: OPTIONS *, the "*" rejection, CONNECT routing, canonical
// redirects and the hand-off to the covering pattern's handler.
#include "staticsite/request_dispatcher.h"

#include <array>
#include <mutex>

#include "staticsite/canonical_path.h"
#include "staticsite/error_response.h"
#include "staticsite/redirects.h"

namespace dirserve::staticsite {
namespace {

// The most of an OPTIONS * body that is read; a longer one closes the connection.
constexpr std::int64_t kOptionsBodyLimit = 4096;

}  // namespace

bool PatternCovers(std::string_view pattern, std::string_view path) {
  if (!pattern.empty() && pattern.back() == '/') {
    return path.starts_with(pattern);
  }
  return path == pattern;
}

void RequestDispatcher::Register(std::string pattern,
                                 std::shared_ptr<httpconn::RequestHandler> handler) {
  std::unique_lock lock(mutex_);
  for (auto& entry : patterns_) {
    if (entry.first == pattern) {
      entry.second = std::move(handler);
      return;
    }
  }
  patterns_.emplace_back(std::move(pattern), std::move(handler));
}

httpconn::RequestHandler* RequestDispatcher::Lookup(std::string_view path) const {
  std::shared_lock lock(mutex_);
  httpconn::RequestHandler* best = nullptr;
  std::size_t best_length = 0;
  for (const auto& [pattern, handler] : patterns_) {
    if (PatternCovers(pattern, path) && (best == nullptr || pattern.size() > best_length)) {
      best = handler.get();
      best_length = pattern.size();
    }
  }
  return best;
}

// Not a coroutine itself: it hands over the chosen reply's, so no frame of its own is made.
runtime::Task<void> RequestDispatcher::HandOff(httpconn::ParsedRequest& request,
                                               httpconn::Response& response) {
  if (httpconn::RequestHandler* handler = Lookup(request.path)) {
    return handler->Serve(request, response);
  }
  return ErrorResponse(response, kNotFoundText, 404);
}

runtime::Task<void> RequestDispatcher::Serve(httpconn::ParsedRequest& request,
                                             httpconn::Response& response) {
  if (request.target == "*") {
    if (request.method == "OPTIONS") {
      response.Header().Set("Content-Length", "0");
      if (request.body_framing != httpconn::BodyFraming::kNone && request.body_length != 0) {
        // Reading sends 100 Continue where the client waits for it; a body over
        // the limit fails the read, and the response closes the connection.
        std::array<char, 1024> discard;
        std::int64_t total = 0;
        while (total <= kOptionsBodyLimit) {
          const httpconn::BodyReadResult read =
              co_await response.ReadBody(discard, kOptionsBodyLimit);
          total += static_cast<std::int64_t>(read.bytes);
          if (read.end || !read.error.empty() || read.bytes == 0) {
            break;
          }
        }
      }
      response.SetStatus(200);
      co_return;
    }
    // Any other method on "*", "options" in lower case included.
    if (request.AtLeastHttp11()) {
      response.Header().Set("Connection", "close");
    }
    response.SetStatus(400);
    co_return;
  }

  if (request.method == "CONNECT") {
    // The path goes on as it is; only a rooted one is covered by a pattern.
    co_await HandOff(request, response);
    co_return;
  }

  if (!IsCanonicalPath(request.path)) {
    const std::string canonical = CanonicalPath(request.path);
    const std::string target = CanonicalRedirectTarget(request, canonical);
    co_await CanonicalRedirect(request, response, target, 301);
    co_return;
  }
  request.path_canonical = true;
  co_await HandOff(request, response);
}

}  // namespace dirserve::staticsite
