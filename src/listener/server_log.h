// ServerLog: the process-wide diagnostic log on standard error. One write per
// entry under one lock; the entry starts with the local date and time.
#pragma once

#include <string>
#include <string_view>

namespace dirserve::listener {

// Writes one entry: "YYYY/MM/DD HH:MM:SS " + message + "\n" (no extra line
// feed when the message already ends with one).
void ServerLogWrite(std::string_view message);

}  // namespace dirserve::listener
