// The text of a system error number as messages show it: the standard
// description with its first letter in lower case ("permission denied").
#pragma once

#include <string>

namespace dirserve::staticsite {

std::string SystemErrorText(int error_number);

}  // namespace dirserve::staticsite
