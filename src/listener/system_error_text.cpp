// System error texts from the C library's table of descriptions, which does not
// depend on the locale (unlike strerror).
#include "listener/system_error_text.h"

#include <string.h>

namespace dirserve::listener {

std::string SystemErrorText(int error_number) {
  const char* description = ::strerrordesc_np(error_number);
  if (description == nullptr || *description == '\0') {
    return "errno " + std::to_string(error_number);
  }
  std::string text = description;
  if (text[0] >= 'A' && text[0] <= 'Z') {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

}  // namespace dirserve::listener
