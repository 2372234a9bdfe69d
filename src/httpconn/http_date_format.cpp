// Writing the HTTP-date (IMF-fixdate, always UTC, fraction dropped).
#include <array>

#include "httpconn/http_date.h"

namespace dirserve::httpconn {
namespace {

// Converts between day counts and calendar dates, and writes a Unix time as HTTP-date text.
// FormatHttpDate splits the time into days and seconds, gets the date from CivilFromDays and
// appends each part to the caller's buffer. DaysFromCivil is the reverse conversion. The day names
// start at Thursday because day 0, 1 January 1970, was one.
constexpr std::array<const char*, 7> kDayNames = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
constexpr std::array<const char*, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Counts from 1 March of year 0 in eras of 400 years (146,097 days), with years starting in March
// so that a leap day comes last. For day 0, z is 719468, era 4, doe 135080, yoe 369 and doy 306;
// mp 10 gives 1 January, and the year moves from 1969 to 1970.
Civil CivilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {m <= 2 ? y + 1 : y, m, d};
}

// Writes exactly two digits, so v must be below 100.
char* Put2(char* p, unsigned v) {
  *p++ = static_cast<char>('0' + v / 10);
  *p++ = static_cast<char>('0' + v % 10);
  return p;
}

}  // namespace

bool IsLeapYear(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, as it indexes the table unchecked.
unsigned DaysInMonth(std::int64_t year, unsigned month) {
  static constexpr std::array<unsigned, 12> kDays = {31, 28, 31, 30, 31, 30,
                                                     31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// January and February count as months 10 and 11 of the previous year. For 1 March 2000, era is 5
// and doe 0, giving 730485 - 719468 = 11017.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::size_t FormatHttpDate(std::int64_t unix_seconds, char (&out)[kHttpDateMaxLength]) {
  std::int64_t days = unix_seconds / 86400;
  std::int64_t secs = unix_seconds % 86400;
  // Division truncates toward zero, so times before 1970 need a floor: -1 becomes day -1, second
  // 86399, which is Wed, 31 Dec 1969 23:59:59.
  if (secs < 0) {
    secs += 86400;
    days -= 1;
  }
  const Civil c = CivilFromDays(days);
  const auto weekday = static_cast<std::size_t>(((days % 7) + 7) % 7);
  char* p = out;
  for (const char* s = kDayNames[weekday]; *s != '\0'; ++s) {
    *p++ = *s;
  }
  *p++ = ',';
  *p++ = ' ';
  p = Put2(p, c.day);
  *p++ = ' ';
  for (const char* s = kMonthNames[c.month - 1]; *s != '\0'; ++s) {
    *p++ = *s;
  }
  *p++ = ' ';
  std::int64_t year = c.year;
  if (year < 0) {
    *p++ = '-';
    year = -year;
  }
  char digits[24];
  int n = 0;
  // Digits come out lowest first and are copied in reverse below; do-while gives year 0 a digit,
  // and the padding makes it "0000".
  do {
    digits[n++] = static_cast<char>('0' + year % 10);
    year /= 10;
  } while (year > 0);
  for (int i = n; i < 4; ++i) {
    *p++ = '0';
  }
  while (n > 0) {
    *p++ = digits[--n];
  }
  *p++ = ' ';
  const auto s = static_cast<unsigned>(secs);
  p = Put2(p, s / 3600);
  *p++ = ':';
  p = Put2(p, s / 60 % 60);
  *p++ = ':';
  p = Put2(p, s % 60);
  *p++ = ' ';
  *p++ = 'G';
  *p++ = 'M';
  *p++ = 'T';
  // No terminating NUL is written; the returned length is the only end mark.
  return static_cast<std::size_t>(p - out);
}

std::string HttpDate(std::int64_t unix_seconds) {
  char buf[kHttpDateMaxLength];
  return {buf, FormatHttpDate(unix_seconds, buf)};
}

}  // namespace dirserve::httpconn
