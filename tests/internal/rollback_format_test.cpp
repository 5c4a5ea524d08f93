// The rollback copy's trailer and header checks, and the walk that finds
// where a stored field area ends.
#include <gtest/gtest.h>

#include <algorithm>

#include "format/complement.h"
#include "format/package_header.h"
#include "format/rollback.h"
#include "test_support.h"

namespace vypak {
namespace {

using test::Bytes;
using test::operator+;

// A package of 4 raw bytes (its field area at 20) whose old field area held
// one 73-byte record: a copy of 16 + 73 bytes at 93, the trailer at 182.
constexpr uint32_t kRaw = 4;
constexpr RollbackTrailer kFits = {93, 89, kRaw};
constexpr uint64_t kFileSize = 93 + 89 + kTrailerSize;

TEST(RollbackFormat, TrailerMustFitTheFileAndThePackage) {
  const struct {
    const char* what;
    RollbackTrailer trailer;
    uint64_t fileSize;
    int flipByte;  // a stored byte changed after encoding, or -1
    bool valid;
  } cases[] = {
      {"a copy past the package, up to the trailer", kFits, kFileSize, -1, true},
      {"a copy further past the package", {120, 89, kRaw}, 120 + 89 + kTrailerSize, -1, true},
      {"the CRC does not match", kFits, kFileSize, 3, false},
      {"the magic is wrong", kFits, kFileSize, 31, false},
      {"another raw size", {93, 89, kRaw + 1}, kFileSize, -1, false},
      {"a copy shorter than a header", {93, 15, kRaw}, 93 + 15 + kTrailerSize, -1, false},
      {"a file shorter than a trailer", {0, 16, kRaw}, kTrailerSize - 1, -1, false},
      {"a copy that starts inside the trailer", {kFileSize - 16, 89, kRaw}, kFileSize, -1, false},
      {"a copy that ends before the trailer", {93, 88, kRaw}, kFileSize, -1, false},
      {"a copy inside the raw file", {10, 89, kRaw}, 10 + 89 + kTrailerSize, -1, false},
      {"a copy over the old field area it copies", {92, 89, kRaw}, 92 + 89 + kTrailerSize, -1,
       false},
  };
  for (const auto& c : cases) {
    uint8_t stored[kTrailerSize];
    EncodeTrailer(c.trailer, stored);
    if (c.flipByte >= 0) stored[c.flipByte] ^= 0x01;
    RollbackTrailer decoded;
    ASSERT_EQ(DecodeTrailer(stored, c.fileSize, kRaw, &decoded), c.valid) << c.what;
    if (c.valid) {
      EXPECT_EQ(decoded.copyOffset, c.trailer.copyOffset) << c.what;
      EXPECT_EQ(decoded.copyLength, c.trailer.copyLength) << c.what;
    }
  }
}

TEST(RollbackFormat, CopyHeaderMustBeAPackageHeaderOfTheSameRawSize) {
  const struct {
    const char* what;
    PackageHeader header;
    bool valid;
  } cases[] = {
      {"the package's header", {kPackageMagic, kPackageVersion, kRaw, 3}, true},
      {"another raw size", {kPackageMagic, kPackageVersion, kRaw + 1, 3}, false},
      {"another magic", {kPackageMagic + 1, kPackageVersion, kRaw, 3}, false},
  };
  for (const auto& c : cases) {
    uint8_t stored[kHeaderSize];
    EncodeHeader(c.header, stored);
    ComplementBytes(stored, kHeaderSize);
    PackageHeader decoded;
    ASSERT_EQ(DecodeCopyHeader(stored, kRaw, &decoded), c.valid) << c.what;
    EXPECT_EQ(decoded.fieldCount, 3u) << c.what;
  }
}

TEST(RollbackFormat, WalkFindsTheAreaEndInPiecesOfAnySize) {
  // Two entries, one with an empty value, then bytes that do not belong.
  const Bytes area = test::Complemented(test::PlainField("name", test::Text("abc"), 1) +
                                        test::PlainField("empty", {}, 0));
  const Bytes stream = area + Bytes(50, 0xEE);
  for (const size_t piece : {size_t{1}, size_t{5}, size_t{72}, size_t{73}, size_t{100},
                             stream.size()}) {
    FieldAreaWalker walker(2);
    size_t used = 0;
    for (size_t at = 0; at < stream.size() && !walker.Done(); at += piece) {
      const size_t n = std::min(piece, stream.size() - at);
      const size_t took = walker.Feed(stream.data() + at, n);
      used += took;
      // Part of a record is not the end of the area.
      if (used < area.size()) EXPECT_FALSE(walker.Done()) << piece;
      if (took < n) break;
    }
    EXPECT_TRUE(walker.Done()) << piece;
    EXPECT_EQ(used, area.size()) << piece;
  }
  // An area cut inside a record never ends.
  FieldAreaWalker cut(1);
  EXPECT_EQ(cut.Feed(area.data(), 40), 40u);
  EXPECT_FALSE(cut.Done());
}

}  // namespace
}  // namespace vypak
