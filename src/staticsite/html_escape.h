// HTML escaping of text placed in listings and redirect bodies.
#pragma once

#include <string>
#include <string_view>

namespace dirserve::staticsite {

// Appends `text` with & < > " ' written as &amp; &lt; &gt; &#34; &#39;; every
// other byte, valid UTF-8 or not, is copied as it is.
void AppendHtmlEscaped(std::string& out, std::string_view text);

}  // namespace dirserve::staticsite
