// Validation of a media-type text from a type file and the text that the
// table stores for it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dirserve::mediatypes {

// A token, optionally "/" and a second token, then optionally ";" and
// attribute=value parameters (values as tokens or quoted strings).
bool IsValidMediaType(std::string_view text);

// What registering `text` stores: nothing (nullopt) for an invalid text; for a
// "text/" type without a charset parameter, the lower-cased type with
// "; charset=utf-8" when it has no parameters and the empty text (unknown)
// when it has some; otherwise `text` exactly.
std::optional<std::string> StoredMediaTypeText(std::string_view text);

}  // namespace dirserve::mediatypes
