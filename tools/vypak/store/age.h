// Packages chosen by age (--older-than, --newer-than): the time a package
// was packed, from its text field origin.packed-at, or else its file's
// modification time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reading/package_reader.h"

namespace vypak::cli {

// Times are nanoseconds since 1970-01-01T00:00:00Z.
using UtcNanoseconds = int64_t;

// The field pack records the time of packing in.
inline constexpr const char* kPackedAtField = "origin.packed-at";

// "YYYY-MM-DD" (midnight UTC) or "YYYY-MM-DDTHH:MM:SS[.fraction]Z" (UTC,
// any number of fraction digits, those past nine ignored), years 1970 to
// 2261; std::nullopt for anything else, an impossible date too.
std::optional<UtcNanoseconds> ParseUtcTime(std::string_view text);

// An AGE of --older-than and --newer-than as the moment it names: N
// followed by s, m, h, d or w counts back from `now`; a date or time is
// taken as ParseUtcTime takes it.  std::nullopt with a phrase in `*problem`
// for anything else.
std::optional<UtcNanoseconds> ParseAge(std::string_view text, UtcNanoseconds now,
                                       std::string* problem);

UtcNanoseconds NowUtc();

// The package's age as the conditions see it.
struct PackageTime {
  UtcNanoseconds when = 0;
  bool fromFile = false;  // the file's modification time, for want of packed-at
};

// origin.packed-at when the package holds it as a text of that form, else
// the modification time of the file at `path`; std::nullopt when neither
// can be had.
std::optional<PackageTime> TimeOf(const PackageContents& contents, const std::string& path);

// --older-than and --newer-than of one command line.  A package is older
// than a moment when it was packed before it, newer when at it or after.
struct AgeFilter {
  std::optional<UtcNanoseconds> olderThan;
  std::optional<UtcNanoseconds> newerThan;

  // Parses both, each given once or not at all (an empty list); false
  // with a sentence in `*problem`.
  bool Parse(const std::vector<std::string>& older, const std::vector<std::string>& newer,
             std::string* problem);
  bool Empty() const { return !olderThan && !newerThan; }
  bool Holds(UtcNanoseconds when) const {
    return (!olderThan || when < *olderThan) && (!newerThan || when >= *newerThan);
  }
};

}  // namespace vypak::cli
