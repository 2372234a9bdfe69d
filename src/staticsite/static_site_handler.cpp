// Placeholder until the static site handler lands: 404 for everything.
#include "staticsite/static_site_handler.h"

#include "staticsite/error_response.h"

namespace dirserve::staticsite {

StaticSiteHandler::StaticSiteHandler(std::string document_root)
    : document_root_(std::move(document_root)) {}

asio::awaitable<void> StaticSiteHandler::Serve(httpconn::ParsedRequest& /*request*/,
                                               httpconn::Response& response) {
  co_await ErrorResponse(response, kNotFoundText, 404);
}

}  // namespace dirserve::staticsite
