// System error texts.
#include "staticsite/system_error_text.h"

#include <cctype>
#include <cstring>

namespace dirserve::staticsite {

std::string SystemErrorText(int error_number) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not live in `buffer`.
  std::string text = ::strerror_r(error_number, buffer, sizeof buffer);
  if (!text.empty()) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

}  // namespace dirserve::staticsite
