// Canonical request paths, the path percent-encoding and the target of a
// canonical redirect.
#pragma once

#include <string>
#include <string_view>

#include "httpconn/parsed_request.h"

namespace dirserve::staticsite {

// Rooted, cleaned, and ending with "/" exactly when `decoded` did (the root
// apart). The empty path becomes "/".
std::string CanonicalPath(std::string_view decoded);

// CanonicalPath(decoded) == decoded, without allocating.
bool IsCanonicalPath(std::string_view decoded);

// Appends `bytes` with every byte outside A-Z a-z 0-9 and - . _ ~ $ & + , / : ; = @
// written as "%" and two upper-case hexadecimal digits.
void AppendPathEncoded(std::string& out, std::string_view bytes);

// Where a non-canonical request is sent: for an absolute-form target the scheme,
// "://" and the host first; then the encoded canonical path, then the query
// part exactly as received (a lone "?" included).
std::string CanonicalRedirectTarget(const httpconn::ParsedRequest& request,
                                    std::string_view canonical_path);

}  // namespace dirserve::staticsite
