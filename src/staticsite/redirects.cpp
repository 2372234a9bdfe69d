// The canonical redirect and the relative redirects, with the rules their
// targets and Location values are made by.
#include "staticsite/redirects.h"

#include "httpconn/status_reasons.h"
#include "staticsite/canonical_path.h"
#include "staticsite/html_escape.h"

namespace dirserve::staticsite {

// Builds the two kinds of redirect reply. For a path that is not canonical, the dispatcher passes
// the result of CanonicalRedirectTarget to CanonicalRedirect, which derives both the Location and,
// for GET, the HTML link from that one target. For index pages and misplaced trailing slashes the
// site handler calls RelativeRedirect, which adds the query through RelativeLocation. The
// functions share no state beyond the request and response handed to them.
std::string CanonicalRedirectTarget(const httpconn::ParsedRequest& request,
                                    std::string_view canonical_path) {
  std::string target;
  target.reserve(canonical_path.size() + request.raw_query.size() + request.scheme.size() +
                 request.target_host.size() + 8);
  if (request.absolute_form) {
    target.append(request.scheme);
    target.append("://");
    target.append(request.target_host);
  }
  AppendPathEncoded(target, canonical_path);
  if (request.has_query) {
    target.push_back('?');
    target.append(request.raw_query);
  }
  return target;
}

std::string RedirectLocation(std::string_view target) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(target.size());
  for (const char ch : target) {
    // Plain char may be signed, which would make the comparison fail and the shift negative. As
    // unsigned, 0xC3 gives the digits 12 and 3, so "%c3".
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
  // The fixed markup takes 18 bytes; the other six give escaping a little room before the string
  // must grow.
  body.reserve(target.size() + status_text.size() + 24);
  body.append("<a href=\"");
  AppendHtmlEscaped(body, target);
  body.append("\">");
  body.append(status_text);
  body.append("</a>.\n\n");
  return body;
}

void CanonicalRedirect(const httpconn::ParsedRequest& request, httpconn::Reply& reply,
                       std::string_view target, int status) {
  const std::string location = RedirectLocation(target);
  reply.header.Set("Location", location);
  const bool get = request.method_kind == httpconn::Method::kGet;
  if (get || request.IsHead()) {
    reply.header.Set("Content-Type", "text/html; charset=utf-8");
  }
  reply.status = status;
  if (get) {
    reply.SetText(RedirectBody(target, httpconn::ReasonFor(status)));
  }
}

bool NamesIndexPage(std::string_view path) { return path.ends_with("/index.html"); }

std::string_view LastSegment(std::string_view path) {
  // "/a/b//" shrinks to "/a/b" and yields "b". The result views the caller's buffer, so it must
  // not outlive it.
  while (!path.empty() && path.back() == '/') {
    path.remove_suffix(1);
  }
  if (path.empty()) {
    return "/";
  }
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string SlashRedirectTarget(std::string_view path, bool is_directory) {
  std::string target;
  // The client resolves these against the requested URL: "/a/docs" with "docs/" gives "/a/docs/",
  // and "/a/b.txt/" with "../b.txt" gives "/a/b.txt".
  if (is_directory) {
    target.append(LastSegment(path));
    target.push_back('/');
  } else {
    target.append("../");
    target.append(LastSegment(path));
  }
  return target;
}

std::string RelativeLocation(std::string_view target, std::string_view raw_query) {
  std::string location;
  location.reserve(target.size() + raw_query.size() + 1);
  for (const char byte : target) {
    switch (byte) {
      case '%':
        location.append("%25");
        break;
      case '#':
        location.append("%23");
        break;
      case '?':
        location.append("%3F");
        break;
      default:
        location.push_back(byte);
    }
  }
  // The query is already in its sent form, so it skips the escaping above. An empty one adds no
  // "?".
  if (!raw_query.empty()) {
    location.push_back('?');
    location.append(raw_query);
  }
  return location;
}

void RelativeRedirect(const httpconn::ParsedRequest& request, httpconn::Reply& reply,
                      std::string_view target) {
  const std::string location = RelativeLocation(target, request.raw_query);
  reply.header.Set("Location", location);
  reply.status = 301;
}

}  // namespace dirserve::staticsite
