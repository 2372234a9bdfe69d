// Lexical path cleaning: one pass over the segments, dropping empty and "."
// ones and resolving ".." against what was kept, never above the root.
#include "staticsite/lexical_clean.h"

#include <cstddef>

namespace dirserve::staticsite {

std::string LexicalClean(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  std::string out;
  out.reserve(path.size() + 1);
  if (rooted) {
    out.push_back('/');
  }
  // Length of the leading run of ".." segments in `out` that can never be
  // removed (relative paths only); ".." stops there instead of eating them.
  std::size_t fixed = out.size();
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) {
      end = path.size();
    }
    const std::string_view segment = path.substr(i, end - i);
    i = end + 1;
    if (segment.empty() || segment == ".") {
      continue;
    }
    if (segment == "..") {
      if (out.size() > fixed) {
        // Remove the last kept segment and the "/" before it.
        std::size_t cut = out.rfind('/');
        if (cut == std::string::npos || cut < fixed) {
          cut = fixed;
        }
        out.resize(cut);
        if (out.empty() && rooted) {
          out.push_back('/');
        }
      } else if (!rooted) {
        if (!out.empty()) {
          out.push_back('/');
        }
        out.append("..");
        fixed = out.size();
      }
      continue;
    }
    if (!out.empty() && out.back() != '/') {
      out.push_back('/');
    }
    out.append(segment);
  }
  if (out.empty()) {
    out.push_back('.');
  }
  return out;
}

bool IsCleanRootedPath(std::string_view path) {
  if (path.empty() || path.front() != '/') {
    return false;
  }
  if (path.size() == 1) {
    return true;
  }
  std::size_t i = 1;
  while (true) {
    std::size_t end = path.find('/', i);
    const bool last = end == std::string_view::npos;
    if (last) {
      end = path.size();
    }
    const std::string_view segment = path.substr(i, end - i);
    if (segment.empty() || segment == "." || segment == "..") {
      return false;
    }
    if (last) {
      return true;
    }
    i = end + 1;
  }
}

}  // namespace dirserve::staticsite
