// The trailer of a save's copy: which trailers a marked header may take.
#include <gtest/gtest.h>

#include <cstdint>

#include "format/layout.h"
#include "format/package_header.h"
#include "format/rollback.h"

namespace vypak {
namespace {

// A package of 4 raw bytes (its field area at 20) whose save copies 30
// bytes from field-area offset 10: the copy at 100, the trailer at 130.
constexpr uint32_t kRaw = 4;
// The header and the trailer carry the same mark, which is how a trailer is tied to the save that
// marked the header.
constexpr uint32_t kMark = kSaveMarkBit | 0x1234;
constexpr PackageHeader kMarked = {kPackageMagic, kMark, kRaw, 3};
// The bytes the copy stands for lie at 20 + 10 = 30 up to 60 in the file, so a copy may start at
// 60 but not at 59.
constexpr RollbackTrailer kFits = {100, 30, 10, kRaw, 3, kMark, 0xABCD};
constexpr uint64_t kFileSize = 100 + 30 + kTrailerSize;

TEST(RollbackFormat, TrailerMustBeTheMarkedSavesAndFitTheFile) {
  // Each case starts from a fresh copy of the fitting trailer, so a refusal comes from the one
  // field it changes.
  const auto with = [](auto change) {
    RollbackTrailer t = kFits;
    change(t);
    return t;
  };
  const struct {
    const char* what;
    RollbackTrailer trailer;
    // The trailer is the file's last kTrailerSize bytes, so this size decides where the copy must
    // end: 100 + 30 = 130 for kFileSize. One byte more puts the trailer at 131, and the same copy
    // is refused.
    uint64_t fileSize;
    int flipByte;  // a stored byte changed after encoding, or -1
    bool valid;
  } cases[] = {
      {"the copy past the package, up to the trailer", kFits, kFileSize, -1, true},
      {"an empty copy", with([](auto& t) { t.copyLength = 0; }), 100 + kTrailerSize, -1, true},
      {"the check does not match", kFits, kFileSize, 3, false},
      {"the magic is wrong", kFits, kFileSize, 45, false},
      {"another save's mark", with([](auto& t) { t.mark ^= 1; }), kFileSize, -1, false},
      {"another raw size", with([](auto& t) { t.rawSize = kRaw + 1; }), kFileSize, -1, false},
      {"another field count", with([](auto& t) { t.fieldCount = 4; }), kFileSize, -1, false},
      {"a file shorter than a trailer", kFits, kTrailerSize - 1, -1, false},
      {"a copy that ends before the trailer", kFits, kFileSize + 1, -1, false},
      {"a copy that starts past the trailer", with([](auto& t) { t.copyOffset = 200; }), kFileSize,
       -1, false},
      {"a copy inside the raw file", with([](auto& t) { t.copyOffset = 10; }), 10 + 30 + 48, -1,
       false},
      {"a copy over the bytes it stands for",
       with([](auto& t) { t.copyOffset = 59; }), 59 + 30 + kTrailerSize, -1, false},
      {"a copy right after the bytes it stands for",
       with([](auto& t) { t.copyOffset = 60; }), 60 + 30 + kTrailerSize, -1, true},
      {"a copy from past its own start",
       with([](auto& t) { t.copyFrom = 81; }), kFileSize, -1, false},
      {"lengths that wrap around",
       with([](auto& t) { t.copyLength = ~uint64_t{0} - 10; }), kFileSize, -1, false},
  };
  for (const auto& c : cases) {
    uint8_t stored[kTrailerSize];
    EncodeTrailer(c.trailer, stored);
    // Flipped after encoding, since a change made before it would be covered by the check and go
    // unnoticed there.
    if (c.flipByte >= 0) stored[c.flipByte] ^= 0x01;
    RollbackTrailer decoded;
    // A wrong verdict ends the test here, so the fields below are read only after a decode that
    // succeeded.
    ASSERT_EQ(DecodeTrailer(stored, c.fileSize, kMarked, &decoded), c.valid) << c.what;
    if (c.valid) {
      EXPECT_EQ(decoded.copyOffset, c.trailer.copyOffset) << c.what;
      EXPECT_EQ(decoded.copyLength, c.trailer.copyLength) << c.what;
      EXPECT_EQ(decoded.copyFrom, c.trailer.copyFrom) << c.what;
      EXPECT_EQ(decoded.copyCrc, c.trailer.copyCrc) << c.what;
    }
  }
}

TEST(RollbackFormat, Crc32IsTheZipCrcInPiecesOfAnySize) {
  const uint8_t text[] = "123456789";
  EXPECT_EQ(Crc32(text, 9), 0xCBF43926u);
  // Splits 0 and 9 leave one piece empty, which must hand the running value through unchanged.
  for (size_t split = 0; split <= 9; ++split) {
    EXPECT_EQ(Crc32(text + split, 9 - split, Crc32(text, split)), 0xCBF43926u) << split;
  }
}

TEST(RollbackFormat, RecognitionTakesVersionOneAndMarksOnly) {
  const struct {
    uint32_t version;
    // The last values of the two lines, 0xFFFFFFFF and 0x7FFFFFFF, differ in the top bit only:
    // with it any version is a mark, without it only 1 is taken.
    bool package;
  } cases[] = {{1, true}, {kSaveMarkBit, true}, {0xFFFFFFFFu, true}, {0, false}, {2, false},
               {0x7FFFFFFFu, false}};
  for (const auto& c : cases) {
    uint8_t plain[kHeaderSize];
    EncodeHeader({kPackageMagic, c.version, 0, 0}, plain);
    EXPECT_EQ(IsHeaderIdent(plain, sizeof plain), c.package) << c.version;
  }
}

}  // namespace
}  // namespace vypak
