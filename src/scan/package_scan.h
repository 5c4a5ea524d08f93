// The one walk of a package, for every reader and for the save: its header,
// where its committed state lies (in place, or partly in the copy of a save
// that was cut short), and its field entries with the first damage met.
// Written against a ByteSource, so that the library, the tool and the save
// read a package by the same rules.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/field_record.h"
#include "format/layout.h"
#include "format/package_header.h"
#include "format/rollback.h"
#include "scan/byte_source.h"

namespace vypak {

// What the header and the file's end say about a package.
struct PackageLayout {
  uint64_t fileSize = 0;
  PackageHeader stored;     // the header as the file holds it, plain
  PackageHeader committed;  // the committed header: version 1, its field count
  uint64_t fieldArea = 0;   // 16 + rawSize
  bool inCopy = false;      // part of the committed field area lies in a copy
  RollbackTrailer trailer;  // that copy, when inCopy

  bool RawFileWhole() const { return fileSize >= fieldArea; }
  // The most bytes the committed field area may take: up to the copy, if
  // there is one, else to the file's end.
  uint64_t AreaLimit() const {
    const uint64_t end = inCopy ? trailer.copyOffset : fileSize;
    return end > fieldArea ? end - fieldArea : 0;
  }
};

// Reads the header and, when it holds a save's mark, the trailer and the
// copy's CRC.  `*isPackage` is false for a file of 16 bytes or less or one
// without the magic and a known version.  A failed read gives its reason.
// Throws std::bad_alloc (for the buffer the copy's CRC is taken through).
IoResult LocatePackage(ByteSource& source, PackageLayout* layout, bool* isPackage);

// Reads the committed field area front to back in plain form, a buffer at a
// time, taking the bytes a copy stands for from the copy.
class AreaReader {
 public:
  AreaReader(ByteSource& source, const PackageLayout& layout, uint8_t* buffer, size_t capacity);

  // Makes `size` bytes (at most the capacity) available at Data(); false
  // when the area ends first or a read fails (see Failure()).
  bool Ensure(size_t size);
  const uint8_t* Data() const { return buffer_ + begin_; }
  size_t Buffered() const { return end_ - begin_; }
  void Skip(size_t size) {
    begin_ += size;
    position_ += size;
  }
  // Copies the next `size` bytes, plain, to `out`; false as for Ensure.
  bool Take(uint8_t* out, uint64_t size);
  // Passes over the next `size` bytes.
  bool Pass(uint64_t size);

  // Offset in the field area of the next byte; bytes the area may still hold.
  uint64_t Position() const { return position_; }
  uint64_t Remaining() const { return limit_ > position_ ? limit_ - position_ : 0; }
  IoResult Failure() const { return failure_; }

 private:
  // Reads stored bytes of the area at `offset` straight into `out`.
  bool ReadArea(uint64_t offset, uint8_t* out, uint64_t size, uint64_t* got);

  ByteSource& source_;
  const PackageLayout& layout_;
  uint8_t* buffer_;
  size_t capacity_;
  uint64_t limit_;
  uint64_t fetched_ = 0;  // area offset of the byte after the buffer's end
  uint64_t position_ = 0;
  size_t begin_ = 0;
  size_t end_ = 0;
  IoResult failure_ = IoResult::kOk;
};

enum class ScanDamage : uint8_t {
  kNone,
  kNotPackage,  // 16 bytes or less, or no magic and known version
  kRawFileCut,  // the file ends inside the raw file area
  kRecordCut,   // the area ends inside a field record, or before it
  kValueCut,    // a field's length runs past the end of the area
};

struct ScanProblem {
  ScanDamage damage = ScanDamage::kNone;
  uint64_t offset = 0;   // where the damaged part starts, in the file
  uint64_t needed = 0;   // bytes the part should hold
  uint64_t present = 0;  // bytes of it the file holds
  uint32_t entry = 0;    // for kRecordCut and kValueCut: the entry's index, in file order
};

enum class WalkEnd : uint8_t {
  kDone,     // every counted entry was passed whole
  kDamaged,  // see the problem
  kFailed,   // a read failed (the reader's Failure()), or the visitor stopped
};

// Walks `count` entries from the reader's position.  For each whole record
// whose value fits in what is left of the area, calls
// `visit(record, index)`, which must consume exactly record.length bytes
// from the reader (Take, Pass, or Ensure and Skip) and answer true, or
// answer false to stop.  `damageName`, if given, receives the name of a
// field whose value is cut.
template <typename Visit>
WalkEnd WalkFieldArea(AreaReader& reader, const PackageLayout& layout, uint32_t count,
                      ScanProblem* problem, Visit&& visit, std::string_view* damageName = nullptr) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t at = layout.fieldArea + reader.Position();
    const uint64_t remaining = reader.Remaining();
    if (remaining < kRecordSize) {
      *problem = {ScanDamage::kRecordCut, at, kRecordSize, remaining, i};
      return WalkEnd::kDamaged;
    }
    if (!reader.Ensure(kRecordSize)) return WalkEnd::kFailed;  // the area holds the record
    const FieldRecord record = DecodeFieldRecord(reader.Data());  // plain in the buffer
    const uint64_t left = remaining - kRecordSize;
    if (record.length > left) {
      *problem = {ScanDamage::kValueCut, at + kRecordSize, record.length, left, i};
      if (damageName != nullptr) *damageName = record.name;  // valid until the reader moves
      return WalkEnd::kDamaged;
    }
    reader.Skip(kRecordSize);
    if (!visit(record, i)) return WalkEnd::kFailed;
  }
  return WalkEnd::kDone;
}

// The committed field area's length, by a walk that passes over values;
// kDamaged and kFailed as for WalkFieldArea.
WalkEnd MeasureFieldArea(ByteSource& source, const PackageLayout& layout, uint8_t* buffer,
                         size_t capacity, uint64_t* length, ScanProblem* problem,
                         IoResult* failure);

}  // namespace vypak
