// ServerLog: the process-wide diagnostic log on standard error. One write per
// entry under one lock; the entry starts with the local date and time.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace dirserve::runtime {

// Writes one entry: "YYYY/MM/DD HH:MM:SS " + message + "\n" (no extra line
// feed when the message already ends with one).
void ServerLogWrite(std::string_view message);

// The entry for `message` at the local time `local`.
std::string FormatLogEntry(const std::tm& local, std::string_view message);

}  // namespace dirserve::runtime
