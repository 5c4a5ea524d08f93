// The rollback copy that makes a save of a package atomic, and the locks
// that keep writers apart.
//
// A save that replaces a field area first appends a copy of the package's
// old header and old field area, in stored form, past the end of the file,
// then a 32-byte trailer that says where the copy lies.  The copy is made
// durable before the trailer is written, and the trailer before the package
// is written over in place.  Once the new header and field area are on
// stable storage, the file is cut back to where the copy began.  So a file
// that ends in a valid trailer is one whose save did not finish: its
// committed state is the copy, and the next save writes it back before
// going on.  A file without one holds its committed state in place.
//
// The trailer (plain form; stored complemented like every byte of a
// package), at the very end of the file:
//
//   offset  size  field
//   0       8     copyOffset: where the copy starts
//   8       8     copyLength: 16 header bytes + the old field area's bytes
//   16      4     rawSize of the package (as a check)
//   20      4     CRC-32 of bytes 0-19 and 24-31
//   24      8     "VYPAKRBK"
//
// The copy lies past the old and the new package (copyOffset is at least
// both ends and at least the file's size before the save), and the trailer
// follows it at once: copyOffset + copyLength + 32 is the file's size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/layout.h"
#include "format/package_header.h"

namespace vypak {

// The lock that keeps saves apart: a save holds it exclusively while it
// writes, a reader holds it shared while it reads.  Far past any package's
// end, so a program that reads without locking is never refused.
inline constexpr uint64_t kSaveLockOffset = uint64_t{1} << 62;
// The lock a program holds from reading a package to the end of its save,
// so that two read-modify-write sessions never lose each other's update.
// A separate byte, so that the session's holder can still save.
inline constexpr uint64_t kSessionLockOffset = kSaveLockOffset + 1;

inline constexpr size_t kTrailerSize = 32;

struct RollbackTrailer {
  uint64_t copyOffset = 0;
  uint64_t copyLength = 0;
  uint32_t rawSize = 0;
};

// Stored (complemented) form.
void EncodeTrailer(const RollbackTrailer& trailer, uint8_t out[kTrailerSize]);

// True when `stored` (the last kTrailerSize bytes of a file of `fileSize`
// bytes) is a trailer that fits that file and a package of `rawSize` raw
// bytes; the copy's own header is still to be checked by the caller.
bool DecodeTrailer(const uint8_t stored[kTrailerSize], uint64_t fileSize, uint32_t rawSize,
                   RollbackTrailer* out);

// True when a file of `fileSize` bytes is long enough to hold a package of
// `rawSize` raw bytes followed by a copy and its trailer: only then is its
// end worth reading for a trailer.
inline bool MayHoldRollback(uint64_t fileSize, uint32_t rawSize) {
  return fileSize >= kHeaderSize + uint64_t{rawSize} + kHeaderSize + kTrailerSize;
}

// Takes the copy's own header, `stored` as it lies at the copy's start;
// true when it is a package header for the same raw size.
bool DecodeCopyHeader(const uint8_t stored[kHeaderSize], uint32_t rawSize, PackageHeader* out);

// CRC-32 (the polynomial of zip and PNG), for the trailer's few bytes.
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0);

// Finds where a field area of `count` entries ends in a stream of its
// stored bytes, fed in pieces of any size.
class FieldAreaWalker {
 public:
  explicit FieldAreaWalker(uint32_t count) : entriesLeft_(count) {}

  // Takes up to `size` bytes and answers how many of them belong to the
  // area (fewer only once the area ends within them).
  size_t Feed(const uint8_t* stored, size_t size);

  // True once every entry has been passed whole.
  bool Done() const { return entriesLeft_ == 0 && valueLeft_ == 0; }

 private:
  uint32_t entriesLeft_;
  uint64_t valueLeft_ = 0;
  size_t recordHave_ = 0;
  uint8_t record_[kRecordSize] = {};
};

}  // namespace vypak
