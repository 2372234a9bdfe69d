// StaticSiteHandler: maps request paths onto the document root and answers
// with files, listings, redirects and error replies.
#pragma once

#include <string_view>

#include "httpconn/request_handler.h"
#include "staticsite/document_root.h"

namespace dirserve::staticsite {

class StaticSiteHandler : public httpconn::RequestHandler {
 public:
  // `document_root` is the text of the -f option, unchanged ("" means ".").
  explicit StaticSiteHandler(std::string_view document_root);
  void Serve(httpconn::ParsedRequest& request, httpconn::Reply& reply) override;

 private:
  DocumentRoot root_;
};

}  // namespace dirserve::staticsite
