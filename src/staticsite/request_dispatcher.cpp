// RequestDispatcher: OPTIONS *, the "*" rejection, CONNECT routing, canonical
// redirects and the hand-off to the covering pattern's handler.
#include "staticsite/request_dispatcher.h"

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

void RequestDispatcher::HandOff(httpconn::ParsedRequest& request, httpconn::Reply& reply) {
  if (httpconn::RequestHandler* handler = Lookup(request.path)) {
    handler->Serve(request, reply);
    return;
  }
  ErrorResponse(reply, kNotFoundText, 404);
}

void RequestDispatcher::Serve(httpconn::ParsedRequest& request, httpconn::Reply& reply) {
  if (request.target == "*") {
    if (request.method_kind == httpconn::Method::kOptions) {
      reply.header.Set("Content-Length", "0");
      if (request.body_framing != httpconn::BodyFraming::kNone && request.body_length != 0) {
        // Reading sends 100 Continue where the client waits for it; a body over the limit fails
        // the read, and the response closes the connection.
        reply.read_body_first = kOptionsBodyLimit;
      }
      reply.status = 200;
      return;
    }
    // Any other method on "*", "options" in lower case included.
    if (request.AtLeastHttp11()) {
      reply.header.Set("Connection", "close");
    }
    reply.status = 400;
    return;
  }

  if (request.method_kind == httpconn::Method::kConnect) {
    // The path goes on as it is; only a rooted one is covered by a pattern.
    HandOff(request, reply);
    return;
  }

  if (!IsCanonicalPath(request.path)) {
    const std::string canonical = CanonicalPath(request.path);
    const std::string target = CanonicalRedirectTarget(request, canonical);
    CanonicalRedirect(request, reply, target, 301);
    return;
  }
  request.path_canonical = true;
  HandOff(request, reply);
}

}  // namespace dirserve::staticsite
