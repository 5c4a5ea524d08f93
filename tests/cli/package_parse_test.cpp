// Parsing a package held in memory gives what reading it from its file
// gives: on every golden package, fuzz seed and tool fixture, and on every
// start of each of them (each a package cut short at another byte).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reading/package_reader.h"
#include "store/package_json.h"
#include "text/text.h"
#include "test_support.h"

#include "fixtures.inc"
#include "reader_inputs.inc"

namespace vypak::cli {
namespace {

using test::Bytes;

// Holds the in-memory parser and the direct JSON writer to a second source of the same answer. For
// parsing, cuts of each input are written to a temporary file, read back with ReadPackage and
// compared here with what ParseStoredPackage makes of the same bytes. For JSON, strings and whole
// packages, some parsed from the fixture tables and some built by hand, go through both the direct
// writer and the JSON library, and the two texts must be equal. The last test checks ReadSmallFile
// against files of known size.
void ExpectSame(const PackageContents& parsed, const PackageContents& read) {
  EXPECT_EQ(parsed.fileSize, read.fileSize);
  EXPECT_EQ(parsed.header.rawSize, read.header.rawSize);
  EXPECT_EQ(parsed.header.fieldCount, read.header.fieldCount);
  EXPECT_EQ(parsed.fieldAreaEnd, read.fieldAreaEnd);
  const PackageProblem& a = parsed.problem;
  const PackageProblem& b = read.problem;
  EXPECT_EQ(a.damage, b.damage);
  EXPECT_EQ(a.offset, b.offset);
  EXPECT_EQ(a.needed, b.needed);
  EXPECT_EQ(a.present, b.present);
  EXPECT_EQ(a.entry, b.entry);
  EXPECT_EQ(a.name, b.name);
  // A failed ASSERT returns from this helper only, so the loop below cannot index past the shorter
  // list, while the calling test goes on to its next cut.
  ASSERT_EQ(parsed.fields.size(), read.fields.size());
  for (size_t i = 0; i < read.fields.size(); ++i) {
    EXPECT_EQ(parsed.fields[i].name, read.fields[i].name);
    EXPECT_EQ(parsed.fields[i].type, read.fields[i].type);
    EXPECT_EQ(parsed.fields[i].length, read.fields[i].length);
    EXPECT_EQ(parsed.fields[i].value, read.fields[i].value);
  }
}

TEST(PackageParse, AgreesWithReadingTheFileAtEveryLength) {
  std::vector<std::pair<std::string, Bytes>> inputs;
  for (const FixtureEntry& f : kFixtures) inputs.emplace_back(f.name, test::FromHex(f.hex));
  for (const FixtureEntry& f : kReaderInputs) inputs.emplace_back(f.name, test::FromHex(f.hex));
  // Guards against tables that came out empty or nearly so, with which the loops below would pass
  // without testing much.
  ASSERT_GT(inputs.size(), 20u);
  test::TempDir dir;
  const std::string path = dir.Path("p.vypak");
  // The step of 97 is taken only while at least 300 bytes remain, so it cannot jump past the end
  // and the uncut input is always tried last. With 1000 bytes the sizes run one by one to 300,
  // then 397, 494, 591, 688 and 785, then one by one to 1000.
  for (const auto& [name, bytes] : inputs) {
    // Every length for small inputs; for larger ones, the short ones, the
    // long ones and a step between.
    for (size_t size = 0; size <= bytes.size(); size += (size < 300 || bytes.size() - size < 300) ? 1 : 97) {
      SCOPED_TRACE(name + " cut to " + std::to_string(size) + " bytes");
      const Bytes cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
      test::WriteFileBytes(path, cut);
      // ExpectSame compares the values in both modes, so with kSkip the two ways must also agree
      // on what they leave in a field whose value was not read.
      for (const ValueReading values : {ValueReading::kRead, ValueReading::kSkip}) {
        const PackageReading read = ReadPackage(path.c_str(), values);
        // A cut package is still a successful read: the damage is reported in contents.problem,
        // and failure stays kNone even for an empty file.
        ASSERT_EQ(read.failure, ReadFailure::kNone);
        ExpectSame(ParseStoredPackage(cut.data(), cut.size(), values), read.contents);
      }
    }
  }
}

// A JSON string as the writer puts it is the JSON library's replacing dump
// of it: every string of one or two bytes, and every string of up to four
// bytes drawn from the bytes at the edges of UTF-8's ranges.
TEST(AppendJsonString, GivesTheJsonLibrarysText) {
  // The replace handler matters because the library's default is to throw on invalid UTF-8. The
  // failure message shows the input in hex, as it may hold control or broken bytes.
  const auto expect = [](const std::string& s) {
    std::string ours;
    AppendJsonString(ours, s);
    ASSERT_EQ(ours,
              nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
        << ToHex(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  };
  for (int a = 0; a < 256; ++a) {
    expect(std::string(1, static_cast<char>(a)));
    for (int b = 0; b < 256; ++b) expect({static_cast<char>(a), static_cast<char>(b)});
  }
  // The second byte of a sequence has a narrower range after some lead bytes: from a0 after e0, up
  // to 9f after ed, from 90 after f0 and up to 8f after f4. Both sides of each of these limits are
  // listed, along with the lead bytes c0, c1, f5 and ff that are never valid.
  const unsigned char edges[] = {0x00, 0x08, 0x1f, 'a',  '"',  '\\', 0x7f, 0x80, 0x8f, 0x90,
                                 0x9f, 0xa0, 0xbf, 0xc0, 0xc1, 0xc2, 0xdf, 0xe0, 0xe1, 0xed,
                                 0xef, 0xf0, 0xf1, 0xf4, 0xf5, 0xff};
  std::string s;
  // Checks the string before extending it, so the shorter ones are covered on the way down. Each
  // push is undone by its pop, which leaves s as the caller had it. The lambda takes itself as a
  // parameter because it cannot name itself.
  const auto grow = [&](auto&& self, size_t left) -> void {
    expect(s);
    if (left == 0) return;
    for (const unsigned char c : edges) {
      s.push_back(static_cast<char>(c));
      self(self, left - 1);
      s.pop_back();
    }
  };
  // Four is the longest UTF-8 sequence. With 26 edge bytes this makes 1 + 26 + 676 + 17,576 +
  // 456,976 = 475,255 strings.
  grow(grow, 4);
}

// The direct JSON writer gives the JSON library's text exactly, on one line
// and indented, on every fixture and seed and on fields with strings that
// need escaping or are not UTF-8.
TEST(PackageJsonText, GivesTheJsonLibrarysText) {
  // Copies the value by iterators, so NUL bytes inside it survive, and sets length to match the
  // bytes held.
  const auto field = [](std::string name, int32_t type, std::string value) {
    PackageField f;
    f.name = std::move(name);
    f.type = type;
    f.value.assign(value.begin(), value.end());
    f.length = static_cast<uint32_t>(f.value.size());
    return f;
  };
  std::vector<PackageContents> packages;
  for (const FixtureEntry& f : kFixtures) {
    const Bytes bytes = test::FromHex(f.hex);
    packages.push_back(ParseStoredPackage(bytes.data(), bytes.size(), ValueReading::kRead));
  }
  for (const FixtureEntry& f : kReaderInputs) {
    const Bytes bytes = test::FromHex(f.hex);
    packages.push_back(ParseStoredPackage(bytes.data(), bytes.size(), ValueReading::kRead));
  }
  // Strings with NUL bytes are given an explicit length, since a bare literal would end at the
  // first one. The cut sequences include e4 b8 without its third byte, the overlong e0 80 and c0
  // af, the surrogate ed a0 80, and a lone lead byte at the very end.
  const PackageField tricky[] = {
      field("plain", 1, "text"),
      field("utf8 \xc3\xa9\xe4\xb8\xad", 1, "\xc3\xa9t\xc3\xa9 \xe4\xb8\xad"),
      field("del", 1, "a\x7f"),
      field("quote", 1, "say \"hi\""),
      field("backslash", 1, "C:\\temp"),
      field("controls", 1, std::string("a\nb\tc\x01\0d", 9)),
      field("bad text", 1, "\xff\xfe"),
      field("cut sequences", 1, "a\xe4\xb8 b\xf0\x9f\x98\xe0\x80\xed\xa0\x80\xc0\xaf\xe4"),
      field("more controls", 1, std::string("\b\f\x1f\x00", 4)),
      field("bad name \xff", 1, "x"),
      field("name \"q\"", 1, "x"),
      field("bytes", 2, std::string("\0\x01\xff", 3)),
      field("negative type", -7, "\x10"),
      field("empty", 3, ""),
  };
  for (const PackageField& f : tricky) {
    PackageContents c;
    c.header.rawSize = 4096;
    // The plain field in front makes the writer put a separator before the tricky one. fieldCount
    // is set by hand to match the two fields.
    c.fields = {field("first", 1, "one"), f};
    c.header.fieldCount = 2;
    packages.push_back(c);
  }
  packages.emplace_back();  // no fields
  ASSERT_GT(packages.size(), 30u);
  for (const PackageContents& c : packages) {
    for (const std::string path : {"store/a.vypak", "quo\"te.vypak", "bad\xff.vypak", "tab\t.vypak"}) {
      for (const bool withPath : {true, false}) {
        // The cast gives both list elements the type const char*; a bare nullptr beside a string
        // literal would leave the loop's list without a common type.
        for (const char* ageFrom : {static_cast<const char*>(nullptr), "file time"}) {
          EXPECT_EQ(PackageJsonLine(path, c, withPath, ageFrom),
                    JsonText(PackageJson(path, c, withPath, ageFrom)))
              << path;
          EXPECT_EQ(PackageJsonText(path, c, 2, withPath, ageFrom),
                    JsonText(PackageJson(path, c, withPath, ageFrom), 2))
              << path;
        }
      }
    }
  }
}

// The message is fixed and plain; the paths carry what needs care: a newline, quotes and a byte
// that is not UTF-8.
TEST(DamagedJsonLine, GivesTheJsonLibrarysText) {
  for (const std::string path : {"store/a.vypak", "nl\n\"q\".vypak", "bad\xff.vypak"}) {
    EXPECT_EQ(DamagedJsonLine(path, "damaged: the raw file area holds 4 of 16 bytes"),
              JsonText(DamagedJson(path, "damaged: the raw file area holds 4 of 16 bytes")));
  }
}

TEST(ReadSmallFile, ReadsWholeFilesUpToTheLimit) {
  test::TempDir dir;
  struct Case {
    const char* name;
    size_t size;
    size_t limit;
    bool whole;
  };
  const Case cases[] = {
      {"empty", 0, 16, true},         {"below the limit", 15, 16, true},
      {"at the limit", 16, 16, true}, {"one byte over", 17, 16, false},
      {"far over", 100000, 4096, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes content = test::Pattern(c.size);
    test::WriteFileBytes(dir.Path("f"), content);
    // One byte more than the limit tells a file that just fits from one that is too long. With a
    // limit of 16, a 16-byte file leaves a byte unused and is whole, while a 17-byte file fills
    // the buffer and is refused.
    Bytes buffer(c.limit + 1);
    size_t size = 0;
    ASSERT_EQ(ReadSmallFile(dir.Path("f"), buffer.data(), buffer.size(), &size), c.whole);
    EXPECT_EQ(size, std::min(c.size, c.limit + 1));
    if (c.whole) EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size)), content);
  }
  Bytes buffer(17);
  size_t size = 0;
  // A missing file gives the same false as one that is too long.
  EXPECT_FALSE(ReadSmallFile(dir.Path("missing"), buffer.data(), buffer.size(), &size));
}

}  // namespace
}  // namespace vypak::cli
