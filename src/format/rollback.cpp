/*
 * Encodes and checks a rollback copy's trailer, checks the copy's header, and measures a field
 * area as its bytes stream past. The decoders complement a local buffer, so the stored bytes they
 * are given stay unchanged. The walker keeps its place between calls, so a record or value may be
 * split anywhere.
 */
#include "format/rollback.h"

#include <algorithm>
#include <cstring>

#include "format/complement.h"
#include "format/field_record.h"
#include "format/little_endian.h"

namespace vypak {
namespace {

constexpr uint8_t kTrailerMagic[8] = {'V', 'Y', 'P', 'A', 'K', 'R', 'B', 'K'};
constexpr size_t kCrcOffset = 20;
constexpr size_t kMagicOffset = 24;

uint32_t TrailerCrc(const uint8_t plain[kTrailerSize]) {
  const uint32_t crc = Crc32(plain, kCrcOffset);
  // Passing the first result on continues the same CRC, because Crc32 undoes its final inversion
  // on entry.
  return Crc32(plain + kMagicOffset, kTrailerSize - kMagicOffset, crc);
}

}  // namespace

uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc) {
  // Bit by bit: it only ever sees a few dozen bytes.
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    // The subtraction gives all ones when the low bit is set and zero otherwise, which applies the
    // polynomial without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void EncodeTrailer(const RollbackTrailer& trailer, uint8_t out[kTrailerSize]) {
  StoreLE64(out, trailer.copyOffset);
  StoreLE64(out + 8, trailer.copyLength);
  StoreLE32(out + 16, trailer.rawSize);
  std::memcpy(out + kMagicOffset, kTrailerMagic, sizeof kTrailerMagic);
  // The magic must be in place by now, since the CRC covers it; complementing comes last because
  // the CRC is taken over plain bytes.
  StoreLE32(out + kCrcOffset, TrailerCrc(out));
  ComplementBytes(out, kTrailerSize);
}

bool DecodeTrailer(const uint8_t stored[kTrailerSize], uint64_t fileSize, uint32_t rawSize,
                   RollbackTrailer* out) {
  uint8_t plain[kTrailerSize];
  std::memcpy(plain, stored, kTrailerSize);
  ComplementBytes(plain, kTrailerSize);
  if (std::memcmp(plain + kMagicOffset, kTrailerMagic, sizeof kTrailerMagic) != 0) return false;
  if (LoadLE32(plain + kCrcOffset) != TrailerCrc(plain)) return false;
  RollbackTrailer t;
  t.copyOffset = LoadLE64(plain);
  t.copyLength = LoadLE64(plain + 8);
  t.rawSize = LoadLE32(plain + 16);
  // With rawSize 100 this is 116. A copy of 100 bytes at offset 200 holds 84 field bytes, exactly
  // fitting the gap 200 - 116, and needs a file of 332 bytes.
  const uint64_t fieldArea = kHeaderSize + uint64_t{rawSize};
  // The copy holds a header, follows both the raw file and the old field
  // area it copies, and ends where the trailer starts.
  if (t.rawSize != rawSize || t.copyLength < kHeaderSize || fileSize < kTrailerSize ||
      t.copyOffset > fileSize - kTrailerSize ||
      t.copyLength != fileSize - kTrailerSize - t.copyOffset || t.copyOffset < fieldArea ||
      t.copyOffset - fieldArea < t.copyLength - kHeaderSize) {
    return false;
  }
  *out = t;
  return true;
}

// Fills `out` even when the answer is false.
bool DecodeCopyHeader(const uint8_t stored[kHeaderSize], uint32_t rawSize, PackageHeader* out) {
  uint8_t plain[kHeaderSize];
  std::memcpy(plain, stored, kHeaderSize);
  ComplementBytes(plain, kHeaderSize);
  *out = DecodeHeader(plain);
  return IsHeaderIdent(plain, kHeaderIdentSize) && out->rawSize == rawSize;
}

size_t FieldAreaWalker::Feed(const uint8_t* stored, size_t size) {
  size_t used = 0;
  while (used < size && !Done()) {
    if (valueLeft_ > 0) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(valueLeft_, size - used));
      valueLeft_ -= n;
      used += n;
      continue;
    }
    // With 70 record bytes held from earlier calls, only 3 more are taken.
    const size_t n = std::min(kRecordSize - recordHave_, size - used);
    std::memcpy(record_ + recordHave_, stored + used, n);
    recordHave_ += n;
    used += n;
    if (recordHave_ == kRecordSize) {
      ComplementBytes(record_, kRecordSize);
      valueLeft_ = DecodeFieldRecord(record_).length;
      recordHave_ = 0;
      // Counted once its record is complete; Done() still waits for valueLeft_, so the last value
      // is passed too.
      --entriesLeft_;
    }
  }
  return used;
}

}  // namespace vypak
