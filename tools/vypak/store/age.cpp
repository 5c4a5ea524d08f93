/*
 * Converts ages and time texts to nanoseconds since 1970 in UTC, and finds the time of a package.
 * ParseUtcTime is the one strict grammar: ParseAge turns to it when the text is not a count with a
 * unit, and TimeOf applies it to the package's own field before falling back on the file's
 * modification time. AgeFilter::Parse takes the clock once, so both bounds count back from the
 * same instant.
 */
#include "store/age.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "output/files.h"
#include "text/text.h"

namespace vypak::cli {
namespace {

constexpr int64_t kSecond = 1000000000;

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080, and 4 *
  // 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool LeapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1 to 12, as it indexes the table; ParseUtcTime tests the month before it calls this.
unsigned DaysInMonth(int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && LeapYear(y) ? 29 : kDays[m - 1];
}

// Exactly `width` decimal digits at `*i`, moving past them.
std::optional<unsigned> Digits(std::string_view s, size_t* i, size_t width) {
  if (*i + width > s.size()) return std::nullopt;
  unsigned v = 0;
  for (size_t k = 0; k < width; ++k) {
    const char c = s[*i + k];
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  *i += width;
  return v;
}

// `text` escaped and in double quotes, for a message.  Built front to back:
// prepending to a temporary string makes GCC 12 see an overlapping copy.
std::string Quoted(std::string_view text) {
  std::string quoted(1, '"');
  quoted += Escaped(text);
  quoted += '"';
  return quoted;
}

// Moves `*i` only on a match, so a caller can try an optional character and go on from the same
// place.
bool Take(std::string_view s, size_t* i, char c) {
  if (*i >= s.size() || s[*i] != c) return false;
  ++*i;
  return true;
}

}  // namespace

std::optional<UtcNanoseconds> ParseUtcTime(std::string_view text) {
  size_t i = 0;
  const auto year = Digits(text, &i, 4);
  if (!year || !Take(text, &i, '-')) return std::nullopt;
  const auto month = Digits(text, &i, 2);
  if (!month || !Take(text, &i, '-')) return std::nullopt;
  const auto day = Digits(text, &i, 2);
  // Nanoseconds since 1970 in 64 bits reach into 2262.
  if (!day || *year < 1970 || *year > 2261 || *month < 1 || *month > 12 || *day < 1 ||
      *day > DaysInMonth(*year, *month)) {
    return std::nullopt;
  }
  int64_t t = DaysFromCivil(*year, *month, *day) * 86400 * kSecond;
  // A date alone means its first instant, midnight UTC.
  if (i == text.size()) return t;
  if (!Take(text, &i, 'T')) return std::nullopt;
  const auto hour = Digits(text, &i, 2);
  if (!hour || *hour > 23 || !Take(text, &i, ':')) return std::nullopt;
  const auto minute = Digits(text, &i, 2);
  if (!minute || *minute > 59 || !Take(text, &i, ':')) return std::nullopt;
  const auto second = Digits(text, &i, 2);
  if (!second || *second > 59) return std::nullopt;
  t += ((*hour * 60 + *minute) * 60 + *second) * kSecond;
  if (Take(text, &i, '.')) {
    // Each digit weighs a tenth of the one before: ".25" adds 200000000 and 50000000. After nine
    // digits the scale is 0, so further digits are accepted but add nothing.
    int64_t scale = kSecond / 10;
    size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      t += (text[i] - '0') * scale;
      scale /= 10;
      ++i;
      ++digits;
    }
    if (digits == 0) return std::nullopt;
  }
  if (!Take(text, &i, 'Z') || i != text.size()) return std::nullopt;
  return t;
}

// The result is a point in time, not a duration: "2d" gives `now` less 172800 seconds.
std::optional<UtcNanoseconds> ParseAge(std::string_view text, UtcNanoseconds now,
                                       std::string* problem) {
  const auto bad = [&] {
    *problem = Quoted(text) +
               " is no age: give N followed by s, m, h, d or w (such as 30d), a date "
               "YYYY-MM-DD or a time YYYY-MM-DDTHH:MM:SSZ";
    return std::nullopt;
  };
  // Dates start with a digit too; the hyphen tells them from a count.
  if (text.size() >= 2 && text[0] >= '0' && text[0] <= '9' && text.find('-') == std::string_view::npos) {
    int64_t unit = 0;
    switch (text.back()) {
      case 's': unit = 1; break;
      case 'm': unit = 60; break;
      case 'h': unit = 3600; break;
      case 'd': unit = 86400; break;
      case 'w': unit = 7 * 86400; break;
      default: return bad();
    }
    int64_t n = 0;
    for (const char c : text.substr(0, text.size() - 1)) {
      if (c < '0' || c > '9') return bad();
      // The bound is tested after each digit, so `n` cannot overflow however long the text is, and
      // the subtraction below cannot go under zero. If `now` is 20000 days after 1970, "99999d"
      // stops at its fifth digit.
      n = n * 10 + (c - '0');
      // No age beyond the span of the times themselves.
      if (n > now / kSecond / unit) {
        *problem = Quoted(text) + " reaches back before 1970";
        return std::nullopt;
      }
    }
    return now - n * unit * kSecond;
  }
  if (const std::optional<UtcNanoseconds> t = ParseUtcTime(text)) return t;
  return bad();
}

UtcNanoseconds NowUtc() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::optional<PackageTime> TimeOf(const PackageContents& contents, const std::string& path) {
  // The values must have been read: a skipped one is empty, does not parse, and leaves the file's
  // time to be used.
  if (const PackageField* f = contents.Find(kPackedAtField); f != nullptr && f->type == kTextType) {
    const std::string_view text(reinterpret_cast<const char*>(f->value.data()), f->value.size());
    if (const std::optional<UtcNanoseconds> t = ParseUtcTime(text)) return PackageTime{*t, false};
  }
  std::error_code ec;
  const std::filesystem::file_time_type t = std::filesystem::last_write_time(ToPath(path), ec);
  if (ec) return std::nullopt;
  // The file clock's epoch is up to the implementation, so the time is converted before it is
  // counted from 1970.
  const auto sys = std::chrono::file_clock::to_sys(t);
  return PackageTime{
      std::chrono::duration_cast<std::chrono::nanoseconds>(sys.time_since_epoch()).count(), true};
}

// Of a repeated option the last value counts, and earlier ones are not even checked. When the
// newer bound fails, `olderThan` may already be set.
bool AgeFilter::Parse(const std::vector<std::string>& older, const std::vector<std::string>& newer,
                      std::string* problem) {
  const UtcNanoseconds now = NowUtc();
  std::string why;
  if (!older.empty()) {
    olderThan = ParseAge(older.back(), now, &why);
    if (!olderThan) {
      *problem = "--older-than " + why;
      return false;
    }
  }
  if (!newer.empty()) {
    newerThan = ParseAge(newer.back(), now, &why);
    if (!newerThan) {
      *problem = "--newer-than " + why;
      return false;
    }
  }
  return true;
}

}  // namespace vypak::cli
