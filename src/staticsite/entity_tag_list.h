// Reading entity tags and entity-tag lists from request headers. This server
// sends no entity tag of its own, so a tag read here never matches; what
// matters is where a list scan stops.
#pragma once

#include <cstddef>
#include <string_view>

namespace dirserve::staticsite {

// Length of the entity tag (optional "W/", then a quoted run of 0x21,
// 0x23-0x7E, 0x80-0xFF) at the start of `text`, or 0 when none stands there.
std::size_t EntityTagLength(std::string_view text);

// Removes leading and trailing spaces, tabs, CRs and LFs.
std::string_view TrimListSpace(std::string_view text);

// How a scan of an If-Match / If-None-Match value ended.
enum class TagListEnd {
  kStar,       // a "*" stood at the start of an element
  kExhausted,  // the list ended (tags read, none matching)
  kMalformed,  // an element was not an entity tag
};
TagListEnd ScanEntityTagList(std::string_view value);

}  // namespace dirserve::staticsite
