// The package layout and the complement transform.
#include <gtest/gtest.h>

#include <cstring>

#include "format/complement.h"
#include "format/field_record.h"
#include "format/package_header.h"
#include "test_support.h"

namespace vypak {
namespace {

using test::Bytes;

// Applying the transform twice must give the input back, and bytes outside the given range must
// stay as they were; both are checked for each pair of offset and length.
TEST(Complement, InvertsEveryByteAtEveryLengthAndAlignment) {
  // Lengths around the word and vector steps, at every offset within 16.
  const Bytes original = test::Pattern(300);
  for (size_t offset = 0; offset < 16; ++offset) {
    // The longest run, 284 bytes at offset 15, ends at byte 299 of 300, so at least one byte after
    // the range is left to show an overrun.
    for (size_t length : {0u, 1u, 7u, 8u, 15u, 16u, 17u, 63u, 64u, 65u, 127u, 200u, 284u}) {
      Bytes data = original;
      ComplementBytes(data.data() + offset, length);
      // The loop covers the whole buffer, not just the range, so a write before the offset or past
      // the end fails too.
      for (size_t i = 0; i < data.size(); ++i) {
        const bool inside = i >= offset && i < offset + length;
        ASSERT_EQ(data[i], inside ? static_cast<uint8_t>(255 - original[i]) : original[i])
            << "offset " << offset << " length " << length << " byte " << i;
      }
      ComplementBytes(data.data() + offset, length);
      ASSERT_EQ(data, original);
    }
  }
}

TEST(Header, EncodesLittleEndianAndDecodesBack) {
  // Magic and version are left unset here: the checks on them below rely on the values a new
  // header starts with.
  PackageHeader header;
  header.rawSize = 0x01020304;
  // Four different bytes, the highest with its top bit set, show both a swapped order and a lost
  // sign bit; they are stored as d0 c0 b0 a0.
  header.fieldCount = 0xA0B0C0D0;
  uint8_t bytes[kHeaderSize];
  EncodeHeader(header, bytes);
  EXPECT_EQ(Bytes(bytes, bytes + kHeaderSize),
            test::FromHex("49465956 01000000 04030201 d0c0b0a0"));
  const PackageHeader back = DecodeHeader(bytes);
  EXPECT_EQ(back.magic, kPackageMagic);
  EXPECT_EQ(back.version, 1u);
  EXPECT_EQ(back.rawSize, header.rawSize);
  EXPECT_EQ(back.fieldCount, header.fieldCount);
}

TEST(Header, IdentNeedsMagicAndVersionInEightBytes) {
  const Bytes good = test::PlainHeader(0, 0);
  EXPECT_TRUE(IsHeaderIdent(good.data(), 8));
  // Seven bytes cut off the last byte of the version, which fills bytes 4 to 7.
  EXPECT_FALSE(IsHeaderIdent(good.data(), 7));
  EXPECT_FALSE(IsHeaderIdent(nullptr, 16));
  EXPECT_FALSE(IsHeaderIdent(test::PlainHeader(0, 0, kPackageMagic, 2).data(), 16));
  // This magic is one below the real 0x56594649, so only its first stored byte differs.
  EXPECT_FALSE(IsHeaderIdent(test::PlainHeader(0, 0, 0x56594648).data(), 16));
}

TEST(FieldRecord, LayoutMatchesTheWorkedExample) {
  // The record of field t (type 1, 2 value bytes) of the 94-byte example.
  uint8_t bytes[kRecordSize];
  EncodeFieldRecord("t", 1, 2, 1, bytes);
  const Bytes stored = test::Fixture("example94");
  // The record starts at 19, after 16 header bytes and 3 raw bytes; its 73 bytes and the 2 value
  // bytes then end at 94.
  EXPECT_EQ(test::Complemented(Bytes(bytes, bytes + kRecordSize)),
            Bytes(stored.begin() + 19, stored.begin() + 19 + kRecordSize));
}

TEST(FieldRecord, NamesOfEveryLengthRoundTrip) {
  const std::string full(100, 'n');
  for (size_t length : {0u, 1u, 15u, 16u, 31u, 32u, 33u, 63u, 64u, 65u, 100u}) {
    uint8_t bytes[kRecordSize];
    // Filled with a nonzero byte first, so that a byte the encoder leaves unwritten cannot pass
    // for a zero.
    std::memset(bytes, 0xEE, sizeof bytes);
    EncodeFieldRecord(full.data(), length, 7, -3, bytes);
    // Longer names are cut, not refused: 65 and 100 both store 64 characters.
    const size_t stored = std::min<size_t>(length, 64);
    EXPECT_EQ(bytes[64], 0) << "byte 64 is written as zero";
    const FieldRecord record = DecodeFieldRecord(bytes);
    EXPECT_EQ(record.name, full.substr(0, stored));
    EXPECT_EQ(record.length, 7u);
    EXPECT_EQ(record.type, -3);
  }
}

TEST(FieldRecord, DecodeIgnoresByte64AndBytesAfterTheFirstZero) {
  Bytes plain = test::PlainField("ab", {}, 5);
  plain[3] = 'x';   // after the terminating zero: not part of the name
  plain[64] = 'y';  // carries no information
  const FieldRecord record = DecodeFieldRecord(plain.data());
  EXPECT_EQ(record.name, "ab");
  EXPECT_EQ(record.type, 5);
}

}  // namespace
}  // namespace vypak
