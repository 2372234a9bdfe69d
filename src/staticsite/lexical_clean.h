// Lexical path cleaning: empty and "." segments dropped, ".." resolved without
// climbing above a rooted path. Pure byte work, no file system.
#pragma once

#include <string>
#include <string_view>

namespace dirserve::staticsite {

// A rooted result without segments is "/", a relative one ".". Unresolvable
// ".." segments of a relative path stay in front.
std::string LexicalClean(std::string_view path);

// Whether `path` is rooted and LexicalClean would leave it unchanged; never
// allocates, so the hot path can skip the copy.
bool IsCleanRootedPath(std::string_view path);

}  // namespace dirserve::staticsite
