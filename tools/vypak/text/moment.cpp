/*
 * Converts between a count of seconds since 1970 and ISO 8601 text in UTC. Formatting splits the
 * count into whole days and the rest of a day, then turns the days into a calendar date. Parsing
 * runs the other way: it checks the shape, reads the numbers, checks their ranges and only then
 * does the date arithmetic, which relies on a valid month and day.
 */
#include "text/moment.h"

#include <chrono>
#include <cstdio>

namespace vypak::cli {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and
// back (eras of 400 years, which repeat exactly).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, so January and February belong to the year before and a leap
  // day falls at its very end.
  y -= m <= 2 ? 1 : 0;
  // Subtracting 399 makes the division round down for negative years: -1 gives era -1, not 0.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For 1970-01-01
  // the era is 4 and doe 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365. The last term keeps the final day of an era in
  // year 399: 146096 becomes 145999, and 145999 / 365 is 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2 ? 1 : 0);
}

bool LeapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned DaysInMonth(int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // `m` must be 1 to 12, since it indexes the table.
  return m == 2 && LeapYear(y) ? 29 : kDays[m - 1];
}

// `count` decimal digits at `at`, or -1.
int64_t Digits(std::string_view text, size_t at, size_t count) {
  if (at + count > text.size()) return -1;
  int64_t value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::string FormatMoment(const Moment& moment) {
  // Floor division, so that moments before 1970 fall on the right day.
  int64_t days = moment.seconds / kSecondsPerDay;
  int64_t rest = moment.seconds % kSecondsPerDay;
  // One second before 1970 gives 0 days and rest -1, which becomes day -1 and 86399, or 23:59:59
  // on 1969-12-31.
  if (rest < 0) {
    rest += kSecondsPerDay;
    --days;
  }
  int64_t y = 0;
  unsigned m = 0, d = 0;
  CivilFromDays(days, &y, &m, &d);
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02d:%02d:%02d.%09uZ",
                static_cast<long long>(y), m, d, static_cast<int>(rest / 3600),
                static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60),
                static_cast<unsigned>(moment.nanoseconds % 1000000000u));
  return text;
}

std::optional<Moment> ParseMoment(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS, then the fraction and Z.
  static constexpr std::string_view kShape = "0000-00-00T00:00:00";
  // The extra character guarantees that text[at] exists after the fixed part.
  if (text.size() < kShape.size() + 1) return std::nullopt;
  for (size_t i = 0; i < kShape.size(); ++i) {
    if (kShape[i] != '0' && text[i] != kShape[i]) return std::nullopt;
  }
  const int64_t y = Digits(text, 0, 4), m = Digits(text, 5, 2), d = Digits(text, 8, 2);
  const int64_t hh = Digits(text, 11, 2), mm = Digits(text, 14, 2), ss = Digits(text, 17, 2);
  // A field that is not all digits arrives as -1 and fails these checks too.
  if (y < 0 || m < 1 || m > 12 || d < 1 || hh < 0 || hh > 23 || mm < 0 || mm > 59 || ss < 0 ||
      ss > 59) {
    return std::nullopt;
  }
  if (d > DaysInMonth(y, static_cast<unsigned>(m))) return std::nullopt;
  size_t at = kShape.size();
  uint32_t nanoseconds = 0;
  if (text[at] == '.') {
    ++at;
    size_t digits = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      if (++digits > 9) return std::nullopt;
      nanoseconds = nanoseconds * 10 + static_cast<uint32_t>(text[at] - '0');
      ++at;
    }
    if (digits == 0) return std::nullopt;
    // Scales a short fraction to nanoseconds: ".5" becomes 500000000.
    for (; digits < 9; ++digits) nanoseconds *= 10;
  }
  // The length is compared first, so text[at] is not read when the text ends without a Z.
  if (at + 1 != text.size() || text[at] != 'Z') return std::nullopt;
  Moment moment;
  moment.seconds = DaysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)) *
                       kSecondsPerDay + hh * 3600 + mm * 60 + ss;
  moment.nanoseconds = nanoseconds;
  return moment;
}

Moment Now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  Moment moment;
  moment.seconds = ns / 1000000000;
  moment.nanoseconds = static_cast<uint32_t>(ns % 1000000000);
  return moment;
}

}  // namespace vypak::cli
