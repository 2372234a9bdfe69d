// HTML escaping of the five markup characters, for listing lines and
// redirect bodies; every other byte passes unchanged.
#include "staticsite/html_escape.h"

namespace dirserve::staticsite {

void AppendHtmlEscaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case '&':
        out.append("&amp;");
        break;
      case '<':
        out.append("&lt;");
        break;
      case '>':
        out.append("&gt;");
        break;
      case '"':
        out.append("&#34;");
        break;
      case '\'':
        out.append("&#39;");
        break;
      default:
        out.push_back(c);
    }
  }
}

}  // namespace dirserve::staticsite
