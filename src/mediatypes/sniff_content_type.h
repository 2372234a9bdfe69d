// SniffContentType: the media type of content judged by its first 512 bytes.
#pragma once

#include <string_view>

namespace dirserve::mediatypes {

// Never empty; the view refers to static storage.
std::string_view SniffContentType(std::string_view content);

}  // namespace dirserve::mediatypes
