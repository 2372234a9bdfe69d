// The option list that -h prints and every usage text ends with, as the tests
// expect it byte for byte.
#pragma once

#include <string>

namespace dirserve::testing {

inline const std::string kOptionList =
    "  -b string\n"
    "    \tAddress to bind (default \":8000\")\n"
    "  -f string\n"
    "    \tPath to serve (default \"./\")\n"
    "  -h\tShow this help message.\n";

}  // namespace dirserve::testing
