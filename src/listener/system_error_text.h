// The text of a system error number as listener messages show it: the
// standard description with its first letter in lower case.
#pragma once

#include <string>

namespace dirserve::listener {

// "address already in use", "permission denied"; "errno N" for a number that
// has no description.
std::string SystemErrorText(int error_number);

}  // namespace dirserve::listener
