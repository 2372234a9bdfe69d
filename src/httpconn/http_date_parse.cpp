// Reading the HTTP-date: IMF-fixdate, then the RFC 850 form, then asctime. The
// whole value must match one form; fields are range-checked; nothing allocates.
#include <array>

#include "httpconn/http_date.h"

namespace dirserve::httpconn {
namespace {

// Reads a date by trying three fixed layouts in turn, each with its own Cursor starting at the
// first byte. The Cursor's readers are chained with &&, so the first mismatch ends that attempt.
// The parsed fields then go through Instant, which checks the calendar and computes the seconds.
// Table names are lower case because Name folds only the input.
constexpr std::array<std::string_view, 7> kShortDays = {"mon", "tue", "wed", "thu",
                                                        "fri", "sat", "sun"};
constexpr std::array<std::string_view, 7> kLongDays = {
    "monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};
constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                      "jul", "aug", "sep", "oct", "nov", "dec"};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A cursor over the value; every reader consumes only on success.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool AtEnd() const { return pos_ == text_.size(); }

  // Case matters here, unlike in Name: " gmt" is refused. Near the end substr yields a shorter
  // piece, which simply compares unequal.
  bool Literal(std::string_view lit) {
    if (text_.substr(pos_, lit.size()) != lit) {
      return false;
    }
    pos_ += lit.size();
    return true;
  }

  // Exactly `n` digits.
  bool Digits(std::size_t n, unsigned& out) {
    // pos_ never passes the end, so this subtraction can't wrap.
    if (text_.size() - pos_ < n) {
      return false;
    }
    unsigned v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const char c = text_[pos_ + i];
      if (!IsDigit(c)) {
        return false;
      }
      v = v * 10 + static_cast<unsigned>(c - '0');
    }
    // Position and output change only after all n digits passed, which lets a caller retry with
    // another width.
    pos_ += n;
    out = v;
    return true;
  }

  // One of `names`, ignoring ASCII case. No name in a table is a prefix of
  // another, so the first match is the only one.
  template <std::size_t N>
  bool Name(const std::array<std::string_view, N>& names, unsigned& index) {
    for (std::size_t i = 0; i < N; ++i) {
      const std::string_view name = names[i];
      if (text_.size() - pos_ < name.size()) {
        continue;
      }
      bool same = true;
      for (std::size_t k = 0; k < name.size() && same; ++k) {
        same = Lower(text_[pos_ + k]) == name[k];
      }
      if (same) {
        pos_ += name.size();
        index = static_cast<unsigned>(i);
        return true;
      }
    }
    return false;
  }

  // hh:mm:ss on the 24-hour clock.
  bool Time(unsigned& seconds_of_day) {
    // The parts advance the cursor one by one, so a failure midway or a value out of range has to
    // restore the start.
    const std::size_t start = pos_;
    unsigned h = 0;
    unsigned m = 0;
    unsigned s = 0;
    // A leap second written as 60 is refused, as is hour 24.
    if (Digits(2, h) && Literal(":") && Digits(2, m) && Literal(":") && Digits(2, s) && h <= 23 &&
        m <= 59 && s <= 59) {
      seconds_of_day = h * 3600 + m * 60 + s;
      return true;
    }
    pos_ = start;
    return false;
  }

  char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

std::optional<std::int64_t> Instant(std::int64_t year, unsigned month, unsigned day,
                                    unsigned seconds_of_day) {
  // The month is tested before DaysInMonth uses it as a table index. 29 February passes only in
  // leap years.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) {
    return std::nullopt;
  }
  // For 6 November 1994 at 08:49:37 this is 9075 * 86400 + 31777 = 784111777.
  return DaysFromCivil(year, month, day) * 86400 + seconds_of_day;
}

// Sun, 06 Nov 1994 08:49:37 GMT
std::optional<std::int64_t> ImfFixdate(std::string_view value) {
  Cursor c(value);
  unsigned ignored = 0;
  unsigned day = 0;
  unsigned month = 0;
  unsigned year = 0;
  unsigned time = 0;
  // The weekday must be a known name but isn't compared with the date, so a wrong one is accepted.
  // AtEnd refuses trailing bytes.
  if (c.Name(kShortDays, ignored) && c.Literal(", ") && c.Digits(2, day) && c.Literal(" ") &&
      c.Name(kMonths, month) && c.Literal(" ") && c.Digits(4, year) && c.Literal(" ") &&
      c.Time(time) && c.Literal(" GMT") && c.AtEnd()) {
    // Name gives an index from 0, while Instant expects months from 1.
    return Instant(year, month + 1, day, time);
  }
  return std::nullopt;
}

// Sunday, 06-Nov-94 08:49:37 GMT
std::optional<std::int64_t> Rfc850(std::string_view value) {
  Cursor c(value);
  unsigned ignored = 0;
  unsigned day = 0;
  unsigned month = 0;
  unsigned yy = 0;
  unsigned time = 0;
  if (c.Name(kLongDays, ignored) && c.Literal(", ") && c.Digits(2, day) && c.Literal("-") &&
      c.Name(kMonths, month) && c.Literal("-") && c.Digits(2, yy) && c.Literal(" ") &&
      c.Time(time) && c.Literal(" ") && (c.Literal("GMT") || c.Literal("UTC")) && c.AtEnd()) {
    // Two-digit years map to 1969 through 2068: 94 becomes 1994 and 68 becomes 2068.
    const std::int64_t year = yy >= 69 ? 1900 + yy : 2000 + yy;
    return Instant(year, month + 1, day, time);
  }
  return std::nullopt;
}

// Sun Nov  6 08:49:37 1994 (the day may also stand unpadded or as two digits).
std::optional<std::int64_t> Asctime(std::string_view value) {
  Cursor c(value);
  unsigned ignored = 0;
  unsigned day = 0;
  unsigned month = 0;
  unsigned year = 0;
  unsigned time = 0;
  if (!(c.Name(kShortDays, ignored) && c.Literal(" ") && c.Name(kMonths, month) &&
        c.Literal(" "))) {
    return std::nullopt;
  }
  bool day_ok = false;
  // One space is already consumed, so a second one means a padded day, which may have only one
  // digit.
  if (c.Literal(" ")) {
    day_ok = c.Digits(1, day);
  } else {
    // Two digits are tried first; with "6 08:49:37" that fails at the space without moving the
    // cursor, and the single digit is read instead.
    day_ok = c.Digits(2, day) || c.Digits(1, day);
  }
  if (day_ok && c.Literal(" ") && c.Time(time) && c.Literal(" ") && c.Digits(4, year) &&
      c.AtEnd()) {
    return Instant(year, month + 1, day, time);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> ParseHttpDate(std::string_view value) {
  // The order doesn't affect the result: a comma after a short day name, a comma after a long one,
  // or a space after a short one fits just one layout.
  if (auto t = ImfFixdate(value)) {
    return t;
  }
  if (auto t = Rfc850(value)) {
    return t;
  }
  return Asctime(value);
}

}  // namespace dirserve::httpconn
