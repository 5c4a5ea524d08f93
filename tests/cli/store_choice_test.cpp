// Choosing packages: globs, --where conditions over text and other values,
// and the times of --older-than and --newer-than.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/age.h"
#include "store/filter.h"

namespace vypak::cli {
namespace {

// Checks the parts that decide which packages are chosen: glob matching, conditions on fields, and
// times given as dates or ages. The tests build up in that order, from single parsers to the
// filters that use them: FieldFilter and AgeFilter are parsed first and then asked whether a
// package's fields or time satisfy them. Packages are built in memory from plain fields, and the
// current time is passed in as a number, so results depend neither on real packages nor on the
// clock.
TEST(GlobMatches, FollowsTheShellsRules) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  } cases[] = {
      {"", "", true},
      {"", "a", false},
      {"*", "", true},
      {"*", "any/thing.with/slashes", true},
      {"Exploit.*", "Exploit.PDF.1", true},
      {"Exploit.*", "exploit.PDF.1", false},
      {"*.1", "Exploit.PDF.1", true},
      {"*PDF*", "Exploit.PDF.1", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"a**c", "ac", true},
      {"?", "", false},
      {"??", "ab", true},
      {"?", "\xc3\xa9", true},             // one character of two bytes
      {"??", "\xc3\xa9", false},
      {"?", "\xff", true},                 // a stray byte is one character
      {"[abc]x", "bx", true},
      {"[abc]x", "dx", false},
      {"[a-c]", "b", true},
      {"[!a-c]", "b", false},
      {"[^a-c]", "d", true},
      {"[]]", "]", true},
      {"[!]]", "]", false},
      {"[a-]", "-", true},
      {"[\xc3\xa0-\xc3\xaf]", "\xc3\xa9", true},  // a range of code points
      {"[ab", "[ab", true},                // no ']': the '[' is itself
      {"\\*", "*", true},
      {"\\*", "a", false},
      {"a\\?", "a?", true},
      {"end\\", "end\\", true},
      {".*", ".hidden", true},
      {"*.vypak", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GlobMatches(c.pattern, c.text), c.matches) << c.pattern << " ~ " << c.text;
  }
}

// The value is copied by its length, so zero bytes and bytes above 0x7f survive. Type 1 is the one
// the filter compares as text.
PackageField Field(std::string name, int32_t type, std::string value) {
  PackageField f;
  f.name = std::move(name);
  f.type = type;
  f.value.assign(value.begin(), value.end());
  f.length = static_cast<uint32_t>(f.value.size());
  return f;
}

TEST(FieldFilter, ChoosesByTextAndByHex) {
  // Fields are kept in name order, as the reader gives them.
  PackageContents c;
  // The length of 2 is given for the binary value so that it is taken as exactly two bytes, which
  // the conditions below write as 0aff.
  c.fields = {Field("detection", 1, "Exploit.PDF.1"), Field("empty", 1, ""),
              Field("n", 2, std::string("\x0a\xff", 2)), Field("origin", 1, "mail-gateway"),
              Field("weird=", 1, "x")};
  struct Case {
    std::vector<std::string> where;
    // False means that all conditions must hold, true that one is enough. With
    // "detection~Exploit.*" true and "origin=web" false, the package is refused in the first mode
    // and chosen in the second. An empty list with false chooses every package.
    bool any;
    bool holds;
  } cases[] = {
      {{}, false, true},
      {{"origin=mail-gateway"}, false, true},
      {{"origin=mail"}, false, false},
      {{"origin!=mail"}, false, true},
      {{"origin!=mail-gateway"}, false, false},
      {{"missing!=x"}, false, true},  // a missing field differs from every value
      {{"missing=x"}, false, false},
      {{"origin~mail-*"}, false, true},
      {{"origin~*proxy"}, false, false},
      {{"missing~*"}, false, false},
      {{"origin"}, false, true},
      {{"missing"}, false, false},
      {{"empty="}, false, true},
      {{"empty"}, false, true},
      {{"n=0aff"}, false, true},      // other types as hex,
      {{"n=0AFF"}, false, true},      // in either case
      {{"n~0a*"}, false, true},
      {{"n!=0aff"}, false, false},
      {{"detection~Exploit.*", "origin=mail-gateway"}, false, true},
      {{"detection~Exploit.*", "origin=web"}, false, false},
      {{"detection~Exploit.*", "origin=web"}, true, true},
      {{"missing", "origin=web"}, true, false},
      {{"a=1=2"}, false, false},      // the value holds the later '='
  };
  for (const Case& k : cases) {
    FieldFilter filter;
    std::string problem;
    // Holds is asked only after a successful parse; a refused condition ends the test here with
    // its message.
    ASSERT_TRUE(filter.Parse(k.where, k.any, &problem)) << problem;
    // The list of conditions may be empty, so its first element is read only after a check.
    EXPECT_EQ(filter.Holds(c), k.holds) << (k.where.empty() ? "" : k.where[0]);
  }
}

// The operator found first from the left decides, and everything after it belongs to the value,
// later operators included: "a~b=c" matches `a` against "b=c", while "a=b~c" compares `a` with the
// plain text "b~c". With no operator the whole text is a name whose presence is tested.
TEST(ParseCondition, SplitsAtTheFirstOperator) {
  struct Case {
    const char* given;
    FieldCondition::Test test;
    const char* name;
    const char* value;
  } cases[] = {
      {"a=b", FieldCondition::Test::kEquals, "a", "b"},
      {"a=", FieldCondition::Test::kEquals, "a", ""},
      {"a=b=c", FieldCondition::Test::kEquals, "a", "b=c"},
      {"a!=b", FieldCondition::Test::kDiffers, "a", "b"},
      {"a~b*", FieldCondition::Test::kMatches, "a", "b*"},
      {"a~b=c", FieldCondition::Test::kMatches, "a", "b=c"},
      {"a=b~c", FieldCondition::Test::kEquals, "a", "b~c"},
      {"ns:name", FieldCondition::Test::kExists, "ns:name", ""},
      {"origin.packed-at", FieldCondition::Test::kExists, "origin.packed-at", ""},
  };
  for (const Case& c : cases) {
    std::string problem;
    const std::optional<FieldCondition> w = ParseCondition(c.given, &problem);
    ASSERT_TRUE(w) << c.given << ": " << problem;
    EXPECT_EQ(w->test, c.test) << c.given;
    EXPECT_EQ(w->name, c.name) << c.given;
    EXPECT_EQ(w->value, c.value) << c.given;
  }
  // One character more than 64, and refused as a name for its length alone, since 'n' is otherwise
  // an ordinary name character.
  const std::string tooLong(65, 'n');
  // The first four lack a name, either because nothing was given or because the operator comes
  // first. In "a!b" the '!' is not followed by '=', so it is no operator, and it is not accepted
  // as part of a name either.
  for (const std::string& bad : {std::string(), std::string("=x"), std::string("!=x"),
                                 std::string("~x"), std::string("a!b"), tooLong}) {
    std::string problem;
    EXPECT_FALSE(ParseCondition(bad, &problem)) << bad;
    EXPECT_FALSE(problem.empty()) << bad;
  }
}

// Times in these tests are whole nanoseconds since the start of 1970 in UTC, held in 64 signed
// bits.
constexpr int64_t kSecond = 1000000000;
constexpr int64_t kDay = 86400 * kSecond;

// A date alone means midnight at its start. Day counts can be worked out by hand: 2000-01-01 is
// day 10957, and 31 days of January and 29 of February bring 2000-03-01 to 11017. Digits after the
// ninth decimal are dropped without rounding, so .1234567891 equals .123456789. A time of day
// needs its seconds and the final Z, while a date alone must not carry a Z.
TEST(ParseUtcTime, TakesDatesAndTimesInUtc) {
  struct Case {
    const char* text;
    std::optional<int64_t> ns;
  } cases[] = {
      {"1970-01-01", 0},
      {"1970-01-02", kDay},
      {"2000-03-01", 11017 * kDay},  // after a leap day of a year divisible by 400
      {"2026-12-25T14:45:46.123456789Z", 1798209946 * kSecond + 123456789},
      {"2026-12-25T14:45:46Z", 1798209946 * kSecond},
      {"2026-12-25T14:45:46.5Z", 1798209946 * kSecond + 500000000},
      {"2026-12-25T14:45:46.1234567891Z", 1798209946 * kSecond + 123456789},
      {"2024-02-29", 19782 * kDay},
      {"2023-02-29", std::nullopt},
      {"1900-02-28", std::nullopt},
      {"2261-12-31", 106650 * kDay},
      {"2262-01-01", std::nullopt},  // past what 64 bits of nanoseconds hold
      {"2026-13-01", std::nullopt},
      {"2026-00-10", std::nullopt},
      {"2026-12-32", std::nullopt},
      {"2026-12-25T24:00:00Z", std::nullopt},
      {"2026-12-25T14:60:00Z", std::nullopt},
      {"2026-12-25T14:45:46", std::nullopt},      // no zone
      {"2026-12-25T14:45:46+01:00", std::nullopt},
      {"2026-12-25T14:45:46.Z", std::nullopt},
      {"2026-12-25T14:45Z", std::nullopt},
      {"2026-12-25 14:45:46Z", std::nullopt},
      {"2026-1-5", std::nullopt},
      {"2026-12-25Z", std::nullopt},
      {"", std::nullopt},
  };
  // Comparing optionals checks both whether there is a result and what it is, so 1970-01-01 giving
  // 0 is distinct from a refusal.
  for (const Case& c : cases) EXPECT_EQ(ParseUtcTime(c.text), c.ns) << c.text;
}

TEST(ParseAge, CountsBackFromNow) {
  // A fixed moment, 2026-12-25T14:45:46Z, makes the expected ages exact. An age is subtracted from
  // it, so "2w" gives 14 days earlier, but a date or full time is taken as it stands and ignores
  // it.
  const int64_t now = 1798209946 * kSecond;
  struct Case {
    const char* text;
    std::optional<int64_t> ns;
  } cases[] = {
      {"0s", now},
      {"90s", now - 90 * kSecond},
      {"15m", now - 15 * 60 * kSecond},
      {"12h", now - 12 * 3600 * kSecond},
      {"30d", now - 30 * kDay},
      {"2w", now - 14 * kDay},
      {"007d", now - 7 * kDay},
      {"2026-12-01", 1796083200 * kSecond},
      {"2026-12-01T08:00:00Z", 1796112000 * kSecond},
      {"30", std::nullopt},
      {"d", std::nullopt},
      {"30y", std::nullopt},
      {"-3d", std::nullopt},
      {"+3d", std::nullopt},
      {"3 d", std::nullopt},
      {"3.5d", std::nullopt},
      {"30D", std::nullopt},
      {"99999999999999999999w", std::nullopt},  // before 1970, and past int64
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    std::string problem;
    EXPECT_EQ(ParseAge(c.text, now, &problem), c.ns) << c.text;
    // A message must be present exactly when there is no result, and the string is new for each
    // case so that an earlier message cannot satisfy the check.
    EXPECT_EQ(problem.empty(), c.ns.has_value()) << c.text;
  }
}

TEST(AgeFilter, OlderIsBeforeNewerIsAtOrAfter) {
  AgeFilter age;
  std::string problem;
  // The two limits leave one day, closed at the start and open at the end: from midnight on
  // 2026-12-01 up to, but not including, midnight on 2026-12-02. The four checks below take the
  // nanoseconds on both sides of each limit.
  ASSERT_TRUE(age.Parse({"2026-12-02"}, {"2026-12-01"}, &problem)) << problem;
  const int64_t dec1 = 1796083200 * kSecond;
  EXPECT_FALSE(age.Holds(dec1 - 1));
  EXPECT_TRUE(age.Holds(dec1));
  EXPECT_TRUE(age.Holds(dec1 + kDay - 1));
  EXPECT_FALSE(age.Holds(dec1 + kDay));
  EXPECT_FALSE(age.Parse({"soon"}, {}, &problem));
  // The message names the option at fault, so a user who gave both can tell which one to correct.
  EXPECT_NE(problem.find("--older-than"), std::string::npos);
}

TEST(TimeOf, TakesPackedAtElseTheFilesTime) {
  PackageContents c;
  c.fields = {Field("origin.packed-at", 1, "2026-12-25T14:45:46.000000001Z")};
  // The path leads to no file, so a time can come only from the field.
  const std::optional<PackageTime> packed = TimeOf(c, "no/such/file");
  ASSERT_TRUE(packed);
  // The single nanosecond shows that the last decimal of the field is kept.
  EXPECT_EQ(packed->when, 1798209946 * kSecond + 1);
  EXPECT_FALSE(packed->fromFile);
  // Not a time, or not a text: the file's time, which a missing file lacks.
  for (const PackageField& f : {Field("origin.packed-at", 1, "yesterday"),
                                Field("origin.packed-at", 2, "2026-12-25")}) {
    // The list is replaced, not extended, so the good time from above cannot answer. The second
    // field holds a valid date, but its type is 2 and not text, so it is passed over as well.
    c.fields = {f};
    EXPECT_FALSE(TimeOf(c, "no/such/file"));
  }
}

}  // namespace
}  // namespace vypak::cli
