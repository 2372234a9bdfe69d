// Placeholder until the media-type table lands.
#include "staticsite/mediatypes/media_type_table.h"

namespace dirserve::mediatypes {

std::string_view ExtensionOf(std::string_view name) {
  for (std::size_t i = name.size(); i > 0; --i) {
    if (name[i - 1] == '/') {
      break;
    }
    if (name[i - 1] == '.') {
      return name.substr(i - 1);
    }
  }
  return {};
}

std::string_view TypeForExtension(std::string_view /*extension*/) { return {}; }

}  // namespace dirserve::mediatypes
