// MediaTypeTable: extension -> media type, filled once from the built-in
// entries and the system's type files on the first lookup.
#pragma once

#include <string_view>

namespace dirserve::mediatypes {

// The extension of a file name: from the last "." of its final element, dot
// included; empty when there is none.
std::string_view ExtensionOf(std::string_view name);

// The registered media type of `extension` (".html"), or empty. The returned
// view stays valid for the life of the process.
std::string_view TypeForExtension(std::string_view extension);

}  // namespace dirserve::mediatypes
