// Header field names and tokens: the canonical field-name form every lookup of
// the request's and the response's fields goes through, and the token test.
#pragma once

#include <string>
#include <string_view>

namespace dirserve::httpconn {

// The canonical form of a field name made of token characters only: upper case
// at the start and after every "-", lower case elsewhere. Any other name is
// returned unchanged.
std::string CanonicalHeaderName(std::string_view name);

// Whether `canonical` (a name in canonical form) is the canonical form of `name`, compared
// without building that form.
bool CanonicalNameEquals(std::string_view canonical, std::string_view name);

// Whether token t occurs in value v, ignoring ASCII case, delimited by the
// ends of v or by a space, comma or tab.
bool HasToken(std::string_view value, std::string_view token);

}  // namespace dirserve::httpconn
