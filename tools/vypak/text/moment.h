// Moments in time as the tool writes them into fields: ISO 8601 in UTC with
// nanoseconds, "2026-12-25T14:45:46.123456789Z".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vypak::cli {

// Seconds since 1970-01-01T00:00:00Z (negative before) and the nanoseconds
// into that second.
struct Moment {
  int64_t seconds = 0;
  uint32_t nanoseconds = 0;
  friend bool operator==(const Moment&, const Moment&) = default;
};

// Always 9 fraction digits.  Years outside 0000..9999 are not written in
// this form; they come out as the number of the year, which ParseMoment
// refuses.
std::string FormatMoment(const Moment& moment);

// "YYYY-MM-DDTHH:MM:SS[.F]Z" with 1 to 9 fraction digits, a real date and a
// time of day (no leap second); nullopt for anything else.
std::optional<Moment> ParseMoment(std::string_view text);

// The system's clock, now.
Moment Now();

}  // namespace vypak::cli
