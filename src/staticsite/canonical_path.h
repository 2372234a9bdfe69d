// Canonical request paths and the path percent-encoding.
#pragma once

#include <string>
#include <string_view>

namespace dirserve::staticsite {

// Rooted, cleaned, and ending with "/" exactly when `decoded` did (the root
// apart). The empty path becomes "/".
std::string CanonicalPath(std::string_view decoded);

// CanonicalPath(decoded) == decoded, without allocating.
bool IsCanonicalPath(std::string_view decoded);

// Appends `bytes` with every byte outside A-Z a-z 0-9 and - . _ ~ $ & + , / : ; = @
// written as "%" and two upper-case hexadecimal digits.
void AppendPathEncoded(std::string& out, std::string_view bytes);

}  // namespace dirserve::staticsite
