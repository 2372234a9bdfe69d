// The HTTP-date: IMF-fixdate written in UTC; read in IMF-fixdate, RFC 850 and
// asctime forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dirserve::httpconn {

// Years 1000..9999 give the 29 bytes of an IMF-fixdate; other years are written
// with as many digits as they need (a minus sign before negative ones).
inline constexpr std::size_t kHttpDateMaxLength = 40;

// Writes the HTTP-date of `unix_seconds` into `out` and returns its length.
std::size_t FormatHttpDate(std::int64_t unix_seconds, char (&out)[kHttpDateMaxLength]);
std::string HttpDate(std::int64_t unix_seconds);

// Reads a whole header value as an HTTP-date; seconds since the Unix epoch.
std::optional<std::int64_t> ParseHttpDate(std::string_view value);

// Calendar helpers shared by the writer and the reader (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day);
bool IsLeapYear(std::int64_t year);
unsigned DaysInMonth(std::int64_t year, unsigned month);

}  // namespace dirserve::httpconn
