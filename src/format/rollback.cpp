/*
 * Builds and parses the 48-byte trailer and computes the CRC-32 that guards it. Encoding lays out
 * the plain fields, checksums them, adds the magic and complements the whole. Decoding undoes that
 * on a local copy, then matches the result against the header and the file's size.
 */
#include "format/rollback.h"

#include <array>
#include <cstring>

#include "format/complement.h"
#include "format/little_endian.h"

namespace vypak {
namespace {

constexpr size_t kCheckedSize = 40;
constexpr size_t kCheckOffset = 40;
constexpr size_t kMagicOffset = 44;

// Sixteen tables, one per byte of four words: a copy may be many megabytes.
constexpr std::array<std::array<uint32_t, 256>, 16> MakeCrcTables() {
  std::array<std::array<uint32_t, 256>, 16> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    // The mask 0u - (c & 1u) is all ones when the low bit is set and zero otherwise, which applies
    // the polynomial without a branch.
    for (int bit = 0; bit < 8; ++bit) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    t[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; ++i) {
    // Table k carries a byte's remainder past k further zero bytes, by one more table 0 step on
    // table k - 1.
    for (size_t k = 1; k < 16; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  }
  return t;
}

constexpr auto kCrcTables = MakeCrcTables();

}  // namespace

uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc) {
  // The inversions here and at the return cancel between calls, so passing one call's result as
  // `crc` continues the sum over the next bytes.
  crc = ~crc;
  const auto& t = kCrcTables;
  for (; size >= 16; size -= 16, data += 16) {
    const uint32_t low = crc ^ (uint32_t{data[0]} | uint32_t{data[1]} << 8 |
                                uint32_t{data[2]} << 16 | uint32_t{data[3]} << 24);
    // A block's first byte has 15 bytes after it and so uses t[15]; its last uses t[0].
    crc = t[15][low & 0xFF] ^ t[14][(low >> 8) & 0xFF] ^ t[13][(low >> 16) & 0xFF] ^
          t[12][low >> 24] ^ t[11][data[4]] ^ t[10][data[5]] ^ t[9][data[6]] ^ t[8][data[7]] ^
          t[7][data[8]] ^ t[6][data[9]] ^ t[5][data[10]] ^ t[4][data[11]] ^ t[3][data[12]] ^
          t[2][data[13]] ^ t[1][data[14]] ^ t[0][data[15]];
  }
  for (; size > 0; --size, ++data) crc = (crc >> 8) ^ kCrcTables[0][(crc ^ *data) & 0xFF];
  return ~crc;
}

void EncodeTrailer(const RollbackTrailer& trailer, uint8_t out[kTrailerSize]) {
  StoreLE64(out, trailer.copyOffset);
  StoreLE64(out + 8, trailer.copyLength);
  StoreLE64(out + 16, trailer.copyFrom);
  StoreLE32(out + 24, trailer.rawSize);
  StoreLE32(out + 28, trailer.fieldCount);
  StoreLE32(out + 32, trailer.mark);
  StoreLE32(out + 36, trailer.copyCrc);
  // Taken before the complement, because the check covers the plain bytes.
  StoreLE32(out + kCheckOffset, Crc32(out, kCheckedSize));
  std::memcpy(out + kMagicOffset, kTrailerMagic, sizeof kTrailerMagic);
  ComplementBytes(out, kTrailerSize);
}

bool DecodeTrailer(const uint8_t stored[kTrailerSize], uint64_t fileSize,
                   const PackageHeader& header, RollbackTrailer* out) {
  uint8_t plain[kTrailerSize];
  std::memcpy(plain, stored, kTrailerSize);
  ComplementBytes(plain, kTrailerSize);
  if (std::memcmp(plain + kMagicOffset, kTrailerMagic, sizeof kTrailerMagic) != 0 ||
      LoadLE32(plain + kCheckOffset) != Crc32(plain, kCheckedSize)) {
    return false;
  }
  RollbackTrailer t;
  t.copyOffset = LoadLE64(plain);
  t.copyLength = LoadLE64(plain + 8);
  t.copyFrom = LoadLE64(plain + 16);
  t.rawSize = LoadLE32(plain + 24);
  t.fieldCount = LoadLE32(plain + 28);
  t.mark = LoadLE32(plain + 32);
  t.copyCrc = LoadLE32(plain + 36);
  if (t.mark != header.version || t.rawSize != header.rawSize ||
      t.fieldCount != header.fieldCount) {
    return false;
  }
  // The copy ends where the trailer starts, and lies past the committed
  // bytes it stands for.  Each step is checked against overflow.
  const uint64_t fieldArea = kHeaderSize + uint64_t{t.rawSize};
  // Each subtraction relies on the test before it. With rawSize 100, fieldArea is 116; in a
  // 1000-byte file the trailer starts at 952, so copyOffset 900 needs copyLength 52, and copyFrom
  // may be at most 732.
  if (fileSize < kTrailerSize || t.copyOffset > fileSize - kTrailerSize ||
      t.copyLength != fileSize - kTrailerSize - t.copyOffset || t.copyOffset < fieldArea ||
      t.copyFrom > t.copyOffset - fieldArea ||
      t.copyLength > t.copyOffset - fieldArea - t.copyFrom) {
    return false;
  }
  *out = t;
  return true;
}

}  // namespace vypak
