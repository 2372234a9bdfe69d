// Placeholder until the response writer lands.
#include "httpconn/response.h"

namespace dirserve::httpconn {

Response::Response(ParsedRequest& request, ConnectionIo& io) : request_(request), io_(io) {}
Response::~Response() = default;
void Response::SetStatus(int code) {
  if (status_ == 0) {
    status_ = code;
  }
}
asio::awaitable<bool> Response::Write(std::string_view /*bytes*/) { co_return false; }
asio::awaitable<std::int64_t> Response::WriteFile(int /*fd*/, std::int64_t /*count*/) {
  co_return 0;
}
asio::awaitable<BodyReadResult> Response::ReadBody(std::span<char> /*into*/,
                                                   std::int64_t /*limit*/) {
  co_return BodyReadResult{};
}
bool Response::Broken() const { return false; }
asio::awaitable<Response::Completion> Response::Complete() { co_return Completion{}; }

}  // namespace dirserve::httpconn
