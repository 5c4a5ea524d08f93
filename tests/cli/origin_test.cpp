// The origin fields' pure parts: paths as given made absolute, moments as
// text and back, and what a restore reads from a package's fields.
#include <gtest/gtest.h>

#include "store/origin.h"
#include "text/moment.h"
#include "text/text.h"

namespace vypak::cli {
namespace {

// Only a leading run of "./" is dropped, with any extra separators after it, so "././/s.txt" under
// "/home/u" gives "/home/u/s.txt". A "." further in and any ".." stay as written: "a/./s.txt"
// becomes "/home/u/a/./s.txt". Nothing is resolved, and bytes that are not UTF-8 pass through
// unchanged.
TEST(AbsoluteAsGiven, Table) {
  struct Case {
    // The rules are part of each row, so the Windows rows are checked on POSIX systems too, and
    // the other way round.
    PathRules rules;
    const char* folder;
    const char* given;
    const char* absolute;
    const char* name;
  };
  // A folder that already ends in a separator, "/" or "C:\", gets no second one. Under the POSIX
  // rules a backslash is an ordinary character of a name, so "a\b" is one component. Under the
  // Windows rules both slashes separate and are kept as given, "\x\s.txt" takes the drive of the
  // folder, and "D:s.txt" comes back unchanged, since a folder on C: does not tell the current
  // folder of D:.
  const Case cases[] = {
      {PathRules::kPosix, "/home/u", "s.txt", "/home/u/s.txt", "s.txt"},
      {PathRules::kPosix, "/home/u", "./s.txt", "/home/u/s.txt", "s.txt"},
      {PathRules::kPosix, "/home/u", "././/s.txt", "/home/u/s.txt", "s.txt"},
      {PathRules::kPosix, "/home/u", "a/./s.txt", "/home/u/a/./s.txt", "s.txt"},
      {PathRules::kPosix, "/home/u", "../x/s.txt", "/home/u/../x/s.txt", "s.txt"},
      {PathRules::kPosix, "/home/u", "/etc/s.txt", "/etc/s.txt", "s.txt"},
      {PathRules::kPosix, "/", "s.txt", "/s.txt", "s.txt"},
      {PathRules::kPosix, "/home/u", ".hidden", "/home/u/.hidden", ".hidden"},
      {PathRules::kPosix, "/home/u", "a\\b", "/home/u/a\\b", "a\\b"},
      {PathRules::kPosix, "/home/u", "caf\xc3\xa9\xff", "/home/u/caf\xc3\xa9\xff",
       "caf\xc3\xa9\xff"},
      {PathRules::kWindows, "C:\\Users\\u", "s.txt", "C:\\Users\\u\\s.txt", "s.txt"},
      {PathRules::kWindows, "C:\\Users\\u", ".\\s.txt", "C:\\Users\\u\\s.txt", "s.txt"},
      {PathRules::kWindows, "C:\\Users\\u", "./a/s.txt", "C:\\Users\\u\\a/s.txt", "s.txt"},
      {PathRules::kWindows, "C:\\", "s.txt", "C:\\s.txt", "s.txt"},
      {PathRules::kWindows, "C:\\Users\\u", "D:\\x\\s.txt", "D:\\x\\s.txt", "s.txt"},
      {PathRules::kWindows, "C:\\Users\\u", "d:/x/s.txt", "d:/x/s.txt", "s.txt"},
      {PathRules::kWindows, "C:\\Users\\u", "\\x\\s.txt", "C:\\x\\s.txt", "s.txt"},
      {PathRules::kWindows, "C:\\Users\\u", "\\\\srv\\share\\s.txt", "\\\\srv\\share\\s.txt",
       "s.txt"},
      {PathRules::kWindows, "C:\\Users\\u", "D:s.txt", "D:s.txt", "s.txt"},
      {PathRules::kWindows, "C:\\Users\\u", "..\\s.txt", "C:\\Users\\u\\..\\s.txt", "s.txt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AbsoluteAsGiven(c.folder, c.given, c.rules), c.absolute) << c.given;
    // The name is taken from the path as given, not from the absolute one, so "D:s.txt" must yield
    // "s.txt" although no separator stands before it.
    EXPECT_EQ(LastComponent(c.given, c.rules), c.name) << c.given;
    // The drive-relative "D:s.txt" is the one row whose result is still not absolute; a caller
    // that needs an absolute path has to test for it.
    EXPECT_TRUE(IsAbsolutePath(AbsoluteAsGiven(c.folder, c.given, c.rules), c.rules) ||
                std::string(c.given) == "D:s.txt")
        << c.given;
  }
}

// The nanoseconds count forward from the second even before 1970: -1 with 500000000 is half a
// second before the epoch, written 23:59:59.5. The first second of year 1 and the last of year
// 9999 bound what a four-digit year can show.
TEST(Moment, FormatsAndParsesBack) {
  struct Case {
    int64_t seconds;
    uint32_t nanoseconds;
    const char* text;
  };
  const Case cases[] = {
      {0, 0, "1970-01-01T00:00:00.000000000Z"},
      {1798123546, 123456789, "2026-12-24T14:45:46.123456789Z"},
      {951782400, 1, "2000-02-29T00:00:00.000000001Z"},     // a leap day of a 400th year
      {4107542399, 999999999, "2100-02-28T23:59:59.999999999Z"},  // 2100 is no leap year
      {-1, 500000000, "1969-12-31T23:59:59.500000000Z"},    // before 1970: the day before
      {-86400, 0, "1969-12-31T00:00:00.000000000Z"},
      {-62135596800, 0, "0001-01-01T00:00:00.000000000Z"},
      {253402300799, 0, "9999-12-31T23:59:59.000000000Z"},
  };
  for (const Case& c : cases) {
    const Moment m{c.seconds, c.nanoseconds};
    EXPECT_EQ(FormatMoment(m), c.text) << c.seconds;
    // Parsing the expected text, not the formatted one, keeps a fault in one direction from hiding
    // a matching fault in the other.
    const std::optional<Moment> back = ParseMoment(c.text);
    ASSERT_TRUE(back) << c.text;
    EXPECT_EQ(*back, m) << c.text;
  }
}

// The digits of a fraction count by their place, as if filled up with zeros on the right to nine:
// ".5" is 500000000 nanoseconds and ".000001" is 1000. No fraction at all means zero.
TEST(Moment, ParsesShorterFractions) {
  struct Case {
    const char* text;
    int64_t seconds;
    uint32_t nanoseconds;
  };
  const Case cases[] = {
      {"2026-12-25T14:45:46Z", 1798209946, 0},
      {"2026-12-25T14:45:46.5Z", 1798209946, 500000000},
      {"2026-12-25T14:45:46.000001Z", 1798209946, 1000},
  };
  for (const Case& c : cases) {
    const std::optional<Moment> m = ParseMoment(c.text);
    ASSERT_TRUE(m) << c.text;
    EXPECT_EQ(m->seconds, c.seconds) << c.text;
    EXPECT_EQ(m->nanoseconds, c.nanoseconds) << c.text;
  }
}

// The form is strict: a point needs one to nine digits after it, the "Z" is required and must come
// last, and an offset such as "+00:00" is refused even though it means the same moment. "+026" is
// there because a general number parser would accept the sign. Days are checked against their
// month and year, so 29 February fails in 2026, and a leap second (60) is refused.
TEST(Moment, RefusesWhatIsNotOne) {
  for (const char* text : {
           "", "2026-12-25", "2026-12-25T14:45:46", "2026-12-25T14:45:46.Z",
           "2026-12-25T14:45:46.1234567890Z", "2026-12-25 14:45:46Z", "2026-13-01T00:00:00Z",
           "2026-00-01T00:00:00Z", "2026-02-29T00:00:00Z", "2026-04-31T00:00:00Z",
           "2026-12-25T24:00:00Z", "2026-12-25T14:60:00Z", "2026-12-25T14:45:60Z",
           "2026-12-25T14:45:46Zx", "2026-12-25T14:45:46+00:00", "+026-12-25T14:45:46Z",
           "2026-12-2xT14:45:46Z", "2026-12-25T14:45:46.12a4Z"}) {
    EXPECT_FALSE(ParseMoment(text)) << text;
  }
}

// Makes contents that hold nothing but text fields. Each value ends at its first zero byte, as it
// comes from a C string, and the stored size leaves that byte out; an empty value still gives a
// field, of size 0.
PackageContents WithTexts(std::initializer_list<std::pair<const char*, const char*>> texts) {
  PackageContents c;
  for (const auto& [name, value] : texts) {
    const std::string v = value;
    c.fields.push_back({name, kTextType, static_cast<uint32_t>(v.size()), Bytes(v.begin(), v.end())});
  }
  // Ordering by name lets the callers list fields in any order, but positions then follow the
  // names: of "origin.path" and "origin.mode", the mode comes first.
  std::sort(c.fields.begin(), c.fields.end(),
            [](const PackageField& a, const PackageField& b) { return a.name < b.name; });
  return c;
}

#if defined(_WIN32)
// ReadOriginTarget takes no path rules and judges by the system it runs on, so these paths have to
// differ by platform, unlike those of the AbsoluteAsGiven table.
constexpr const char* kAbsolute = "C:\\data\\s.txt";
constexpr const char* kUp = "C:\\data\\..\\Windows\\s.txt";
// The forward slashes in a Windows path check that a "." component is found between either kind of
// separator.
constexpr const char* kHere = "C:\\data/./s.txt";
constexpr const char* kFolder = "C:\\data\\";
#else
constexpr const char* kAbsolute = "/data/s.txt";
constexpr const char* kUp = "/data/../etc/s.txt";
constexpr const char* kHere = "/data/./s.txt";
constexpr const char* kFolder = "/data/";
#endif

TEST(ReadOriginTarget, TakesEveryField) {
  const PackageContents c = WithTexts({{"origin.kind", "file"},
                                       {"origin.path", kAbsolute},
                                       {"origin.mode", "4751"},
                                       {"origin.attributes", "0x00000021"},
                                       {"origin.owner", "1000:100"},
                                       {"origin.mtime", "2001-02-03T04:05:06.123456789Z"}});
  std::string error;
  const std::optional<OriginTarget> t = ReadOriginTarget("p.vypak", c, true, &error);
  ASSERT_TRUE(t) << error;
  EXPECT_EQ(t->path, kAbsolute);
  // The mode text is read as octal, hence the octal literal: "4751" is 2537 in decimal, and its
  // leading 4 is the set-user-ID bit.
  EXPECT_EQ(t->metadata.mode, 04751u);
  EXPECT_EQ(t->metadata.attributes, 0x21u);
  EXPECT_EQ(t->metadata.uid, 1000u);
  EXPECT_EQ(t->metadata.gid, 100u);
  ASSERT_TRUE(t->metadata.modified);
  EXPECT_EQ(t->metadata.modified->seconds, 981173106);
  EXPECT_EQ(t->metadata.modified->nanoseconds, 123456789u);

  // Without the privilege the owner stays the restorer's, though it is
  // still told, and a Windows owner is never taken for a POSIX one.
  const std::optional<OriginTarget> unprivileged = ReadOriginTarget("p.vypak", c, false, &error);
  ASSERT_TRUE(unprivileged);
  EXPECT_FALSE(unprivileged->metadata.uid);
  EXPECT_EQ(unprivileged->recordedUid, 1000u);
  EXPECT_EQ(unprivileged->recordedGid, 100u);
  // An owner that is a Windows SID is passed over, while a malformed one such as "1000" is
  // refused. The fields left out here show that a missing mode or time leaves its value unset and
  // is no error.
  const PackageContents sid = WithTexts({{"origin.path", kAbsolute},
                                         {"origin.owner", "S-1-5-21-1-2-3-1001"}});
  // Read with the privilege, so that the missing uid can only come from the form of the owner.
  const std::optional<OriginTarget> fromWindows = ReadOriginTarget("p.vypak", sid, true, &error);
  ASSERT_TRUE(fromWindows) << error;
  EXPECT_FALSE(fromWindows->metadata.uid);
  EXPECT_FALSE(fromWindows->recordedUid);
  EXPECT_FALSE(fromWindows->metadata.mode);
  EXPECT_FALSE(fromWindows->metadata.modified);
}

// The whole sentence is compared, so a change of wording in ReadOriginTarget has to be made here
// as well.
TEST(ReadOriginTarget, RefusesWithOneSentenceNamingThePackage) {
  struct Case {
    const char* name;
    PackageContents contents;
    std::string error;
  };
  const std::string path = kAbsolute;
  // Each row has one defect, and those about other fields carry a good path so that it cannot be
  // the cause. A path field that is present but empty is reported as not absolute, not as missing.
  // "755" has octal digits but too few, "0758" the right length but an 8, and 4294967296 is 2^32,
  // one more than 32 bits hold. The platform's paths go through Escaped because the message shows
  // them escaped.
  const Case cases[] = {
      {"no origin fields", WithTexts({{"sha256", "00"}}),
       "p.vypak: has no origin fields (packed with --no-origin, or not by vypak pack); restore "
       "it to a DESTINATION instead"},
      {"standard input", WithTexts({{"origin.kind", "standard input"}}),
       "p.vypak: was packed from standard input and records no origin path; restore it to a "
       "DESTINATION instead"},
      {"relative path", WithTexts({{"origin.path", "s.txt"}}),
       "p.vypak: its origin.path \"s.txt\" is not an absolute path on this system"},
      {"empty path", WithTexts({{"origin.path", ""}}),
       "p.vypak: its origin.path \"\" is not an absolute path on this system"},
      {"a .. component", WithTexts({{"origin.path", kUp}}),
       "p.vypak: its origin.path \"" + Escaped(kUp) +
           "\" holds a \"..\" component, and a restore to the origin takes only paths without "
           "\".\" and \"..\""},
      {"a . component", WithTexts({{"origin.path", kHere}}),
       "p.vypak: its origin.path \"" + Escaped(kHere) +
           "\" holds a \".\" component, and a restore to the origin takes only paths without "
           "\".\" and \"..\""},
      {"a folder", WithTexts({{"origin.path", kFolder}}),
       "p.vypak: its origin.path \"" + Escaped(kFolder) +
           "\" is not the path of a file (it ends in a separator)"},
      {"mode of 3 digits", WithTexts({{"origin.path", kAbsolute}, {"origin.mode", "755"}}),
       "p.vypak: its origin.mode \"755\" is not a mode of 4 octal digits"},
      {"mode with an 8", WithTexts({{"origin.path", kAbsolute}, {"origin.mode", "0758"}}),
       "p.vypak: its origin.mode \"0758\" is not a mode of 4 octal digits"},
      {"owner without group", WithTexts({{"origin.path", kAbsolute}, {"origin.owner", "1000"}}),
       "p.vypak: its origin.owner \"1000\" is not an owner of the form UID:GID"},
      {"owner past 32 bits",
       WithTexts({{"origin.path", kAbsolute}, {"origin.owner", "4294967296:0"}}),
       "p.vypak: its origin.owner \"4294967296:0\" is not an owner of the form UID:GID"},
      {"attributes without 0x",
       WithTexts({{"origin.path", kAbsolute}, {"origin.attributes", "00000020"}}),
       "p.vypak: its origin.attributes \"00000020\" is not an attribute word of the form "
       "0x00000020"},
      {"time without Z",
       WithTexts({{"origin.path", kAbsolute}, {"origin.mtime", "2001-02-03T04:05:06"}}),
       "p.vypak: its origin.mtime \"2001-02-03T04:05:06\" is not a time of the form "
       "2026-12-25T14:45:46.123456789Z"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(ReadOriginTarget("p.vypak", c.contents, true, &error)) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
  // A path field that is not a text.
  PackageContents bytes = WithTexts({{"origin.path", kAbsolute}});
  // The value is still a good absolute path, so the type alone causes the refusal. Index 0 is
  // certain because the package has a single field.
  bytes.fields[0].type = 0;
  std::string error;
  EXPECT_FALSE(ReadOriginTarget("p.vypak", bytes, true, &error));
  EXPECT_EQ(error, "p.vypak: its origin.path field is not a text (it has type 0)");
}

}  // namespace
}  // namespace vypak::cli
