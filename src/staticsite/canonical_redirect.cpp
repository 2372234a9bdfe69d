// CanonicalRedirect.
#include "staticsite/canonical_redirect.h"

#include "httpconn/status_reasons.h"
#include "staticsite/html_escape.h"

namespace dirserve::staticsite {
// Answers a request with a redirect to a given target. The target takes two forms: the Location
// header gets it with bytes of 0x80 and above percent-encoded, while the HTML link sent to GET
// gets the raw target, escaped for HTML only. Headers and status are set before the body is
// written.
std::string RedirectLocation(std::string_view target) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(target.size());
  for (const char ch : target) {
    // Where char is signed, such a byte would be negative, so without the cast the comparison and
    // the digit lookups would go wrong. 0xC3 becomes "%c3".
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

std::string RedirectBody(std::string_view target, std::string_view status_text) {
  std::string body;
  // The fixed markup takes 18 bytes, which leaves 6 spare for escapes before the string has to
  // grow.
  body.reserve(target.size() + status_text.size() + 24);
  body.append("<a href=\"");
  AppendHtmlEscaped(body, target);
  body.append("\">");
  body.append(status_text);
  body.append("</a>.\n\n");
  return body;
}

asio::awaitable<void> CanonicalRedirect(const httpconn::ParsedRequest& request,
                                        httpconn::Response& response, std::string_view target,
                                        int status) {
  const std::string location = RedirectLocation(target);
  response.Header().Set("Location", location);
  const bool get = request.method == "GET";
  if (get || request.method == "HEAD") {
    response.Header().Set("Content-Type", "text/html; charset=utf-8");
  }
  response.SetStatus(status);
  if (get) {
    const std::string body = RedirectBody(target, httpconn::ReasonFor(status));
    co_await response.Write(body);
  }
}

}  // namespace dirserve::staticsite
