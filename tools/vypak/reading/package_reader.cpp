#include "reading/package_reader.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "format/complement.h"
#include "format/field_record.h"
#include "format/layout.h"
#include "format/rollback.h"
#include "reading/file_read.h"

namespace vypak::cli {
namespace {

// Reads the file from its position in buffer fills, complemented back.
class PlainBytes {
 public:
  explicit PlainBytes(File& file) : file_(file), buffer_(kFill) {}

  // Copies the next `size` bytes to `out`; `*got` tells how many the file
  // still held.
  IoResult Take(uint8_t* out, uint64_t size, uint64_t* got) {
    *got = 0;
    while (*got < size) {
      if (begin_ == end_) {
        if (const IoResult r = Fill(); r != IoResult::kOk) return r;
        if (begin_ == end_) break;  // the file ended
      }
      const size_t n = static_cast<size_t>(std::min<uint64_t>(size - *got, end_ - begin_));
      std::memcpy(out + *got, buffer_.data() + begin_, n);
      begin_ += n;
      *got += n;
    }
    return IoResult::kOk;
  }

  // Passes over the next `size` bytes, which the file holds.
  IoResult Skip(uint64_t size) {
    const size_t buffered = static_cast<size_t>(std::min<uint64_t>(size, end_ - begin_));
    begin_ += buffered;
    size -= buffered;
    if (size == 0) return IoResult::kOk;
    begin_ = end_ = 0;
    return file_.Seek(static_cast<int64_t>(size), SeekOrigin::kCurrent);
  }

 private:
  static constexpr uint32_t kFill = 64 * 1024;

  IoResult Fill() {
    begin_ = end_ = 0;
    uint32_t n = 0;
    if (const IoResult r = file_.Read(buffer_.data(), kFill, &n); r != IoResult::kOk) return r;
    ComplementBytes(buffer_.data(), n);
    end_ = n;
    return IoResult::kOk;
  }

  File& file_;
  Bytes buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
};

// The same over a whole stored file held in memory.
class MemoryBytes {
 public:
  MemoryBytes(const uint8_t* stored, size_t size, size_t position)
      : stored_(stored), size_(size), at_(std::min(position, size)) {}

  IoResult Take(uint8_t* out, uint64_t size, uint64_t* got) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size, size_ - at_));
    if (n > 0) {
      std::memcpy(out, stored_ + at_, n);
      ComplementBytes(out, n);
    }
    at_ += n;
    *got = n;
    return IoResult::kOk;
  }

  IoResult Skip(uint64_t size) {
    at_ += static_cast<size_t>(std::min<uint64_t>(size, size_ - at_));
    return IoResult::kOk;
  }

 private:
  const uint8_t* stored_;
  size_t size_;
  size_t at_;
};

// Takes the plain header (`got` bytes of it read) into `c`; false when the
// package ends there (not a package, or its raw file area is cut).
bool TakeHeader(const uint8_t* plain, uint32_t got, PackageContents& c) {
  // Recognised as the library recognises packages: longer than a header,
  // starting with the magic and version 1.
  if (c.fileSize <= kHeaderSize || got < kHeaderSize || !IsHeaderIdent(plain, got)) {
    c.problem = {PackageDamage::kNotPackage, 0, kHeaderSize + 1, c.fileSize, 0, {}};
    return false;
  }
  c.header = DecodeHeader(plain);
  const uint64_t fieldArea = kHeaderSize + uint64_t{c.header.rawSize};
  c.fieldAreaEnd = fieldArea;
  if (c.fileSize < fieldArea) {
    c.problem = {PackageDamage::kRawFileCut, kHeaderSize, c.header.rawSize,
                 c.fileSize - kHeaderSize, 0, {}};
    c.fieldAreaEnd = kHeaderSize;
    return false;
  }
  return true;
}

PackageReading Failed(ReadFailure failure, IoResult reason) {
  PackageReading reading;
  reading.failure = failure;
  reading.reason = reason;
  return reading;
}

// Reads the field area from `bytes`, which start at `c.fieldAreaEnd`, up to
// `end` (the file's size, or the end of a rollback copy).
template <typename Source>
IoResult ReadFields(Source& bytes, PackageContents& c, ValueReading values, uint64_t end) {
  std::map<std::string, PackageField> byName;  // byte order, as the library's table
  uint64_t position = c.fieldAreaEnd;
  for (uint32_t i = 0; i < c.header.fieldCount; ++i) {
    PackageProblem& p = c.problem;
    const uint64_t remaining = end > position ? end - position : 0;
    uint8_t record[kRecordSize];
    uint64_t got = 0;
    if (remaining >= kRecordSize) {
      if (const IoResult r = bytes.Take(record, kRecordSize, &got); r != IoResult::kOk) return r;
    }
    if (got < kRecordSize) {
      p = {PackageDamage::kRecordCut, position, kRecordSize, std::min<uint64_t>(remaining, kRecordSize), i, {}};
      break;
    }
    const FieldRecord decoded = DecodeFieldRecord(record);
    PackageField field{std::string(decoded.name), decoded.type, decoded.length, {}};
    position += kRecordSize;
    // The length is checked against the file before any memory is taken.
    const uint64_t left = remaining - kRecordSize;
    if (decoded.length > left) {
      p = {PackageDamage::kValueCut, position, decoded.length, left, i, field.name};
      break;
    }
    if (values == ValueReading::kSkip) {
      if (const IoResult r = bytes.Skip(decoded.length); r != IoResult::kOk) return r;
    } else {
      field.value.resize(decoded.length);
      if (const IoResult r = bytes.Take(field.value.data(), decoded.length, &got);
          r != IoResult::kOk) {
        return r;
      }
      if (got < decoded.length) {  // the file shrank meanwhile
        p = {PackageDamage::kValueCut, position, decoded.length, got, i, field.name};
        break;
      }
    }
    position += decoded.length;
    std::string name = field.name;
    byName.insert_or_assign(std::move(name), std::move(field));
  }
  if (c.problem.damage == PackageDamage::kNone) c.fieldAreaEnd = position;
  c.fields.reserve(byName.size());
  for (auto& [name, field] : byName) c.fields.push_back(std::move(field));
  return IoResult::kOk;
}

// A save that did not finish leaves a copy of the committed header and
// field area at the end of the file, which then holds the package's fields.
// It is looked for when the field area in place is damaged or is followed by
// more bytes.  `readAt(offset, out, size)` reads stored bytes; true when the
// copy was found, with `*copy` the contents to read from it.
template <typename ReadAt>
IoResult FindRollback(ReadAt&& readAt, const PackageContents& c, PackageContents* copy,
                      uint64_t* copyEnd, bool* found) {
  *found = false;
  const bool lookFor = c.problem.damage == PackageDamage::kRecordCut ||
                       c.problem.damage == PackageDamage::kValueCut ||
                       (c.Whole() && c.fieldAreaEnd < c.fileSize);
  if (!lookFor || !MayHoldRollback(c.fileSize, c.header.rawSize)) return IoResult::kOk;
  uint8_t stored[kTrailerSize];
  bool whole = false;
  if (const IoResult r = readAt(c.fileSize - kTrailerSize, stored, kTrailerSize, &whole);
      r != IoResult::kOk || !whole) {
    return r;
  }
  RollbackTrailer trailer;
  if (!DecodeTrailer(stored, c.fileSize, c.header.rawSize, &trailer)) return IoResult::kOk;
  uint8_t header[kHeaderSize];
  if (const IoResult r = readAt(trailer.copyOffset, header, kHeaderSize, &whole);
      r != IoResult::kOk || !whole) {
    return r;
  }
  PackageHeader committed;
  if (!DecodeCopyHeader(header, c.header.rawSize, &committed)) return IoResult::kOk;
  *copy = PackageContents{};
  copy->header = committed;
  copy->fileSize = c.fileSize;
  copy->fieldAreaEnd = trailer.copyOffset + kHeaderSize;
  *copyEnd = trailer.copyOffset + trailer.copyLength;
  *found = true;
  return IoResult::kOk;
}

}  // namespace

const PackageField* PackageContents::Find(std::string_view name) const {
  const auto it = std::lower_bound(
      fields.begin(), fields.end(), name,
      [](const PackageField& f, std::string_view n) { return std::string_view(f.name) < n; });
  return it != fields.end() && it->name == name ? &*it : nullptr;
}

PackageReading ReadPackage(const char* path, ValueReading values) {
  File file;
  if (const IoResult r = file.Open(path, OpenMode::kReadSequential); r != IoResult::kOk) {
    return Failed(ReadFailure::kOpen, r);
  }
  // A save in progress ends before the package is read.  Without locks (a
  // file system that has none) it is read all the same.
  file.Lock(LockKind::kShared, kSaveLockOffset);
  PackageReading reading;
  PackageContents& c = reading.contents;
  if (const IoResult r = file.Size(&c.fileSize); r != IoResult::kOk) {
    return Failed(ReadFailure::kRead, r);
  }
  uint8_t bytes[kHeaderSize];
  uint32_t got = 0;
  if (const IoResult r = ReadPlainHeader(file, bytes, &got); r != IoResult::kOk) {
    return Failed(ReadFailure::kRead, r);
  }
  if (!TakeHeader(bytes, got, c)) return reading;
  if (const IoResult r = file.Seek(static_cast<int64_t>(c.fieldAreaEnd), SeekOrigin::kBegin);
      r != IoResult::kOk) {
    return Failed(ReadFailure::kRead, r);
  }
  PlainBytes plain(file);
  if (const IoResult r = ReadFields(plain, c, values, c.fileSize); r != IoResult::kOk) {
    return Failed(ReadFailure::kRead, r);
  }
  const auto readAt = [&file](uint64_t offset, uint8_t* out, uint32_t size, bool* whole) {
    IoResult r = file.Seek(static_cast<int64_t>(offset), SeekOrigin::kBegin);
    uint32_t arrived = 0;
    if (r == IoResult::kOk) r = ReadUpTo(file, out, size, &arrived);
    *whole = arrived == size;
    return r;
  };
  PackageContents copy;
  uint64_t copyEnd = 0;
  bool found = false;
  if (const IoResult r = FindRollback(readAt, c, &copy, &copyEnd, &found); r != IoResult::kOk) {
    return Failed(ReadFailure::kRead, r);
  }
  if (!found) return reading;
  if (const IoResult r = file.Seek(static_cast<int64_t>(copy.fieldAreaEnd), SeekOrigin::kBegin);
      r != IoResult::kOk) {
    return Failed(ReadFailure::kRead, r);
  }
  PlainBytes fromCopy(file);
  if (const IoResult r = ReadFields(fromCopy, copy, values, copyEnd); r != IoResult::kOk) {
    return Failed(ReadFailure::kRead, r);
  }
  c = std::move(copy);
  return reading;
}

PackageContents ParseStoredPackage(const uint8_t* stored, size_t size, ValueReading values) {
  PackageContents c;
  c.fileSize = size;
  uint8_t header[kHeaderSize];
  const auto got = static_cast<uint32_t>(std::min(size, kHeaderSize));
  if (got > 0) std::memcpy(header, stored, got);
  ComplementBytes(header, got);
  if (!TakeHeader(header, got, c)) return c;
  MemoryBytes bytes(stored, size, static_cast<size_t>(c.fieldAreaEnd));
  ReadFields(bytes, c, values, size);  // memory gives no failure
  const auto readAt = [stored, size](uint64_t offset, uint8_t* out, uint32_t want, bool* whole) {
    *whole = offset <= size && size - offset >= want;
    if (*whole) std::memcpy(out, stored + offset, want);
    return IoResult::kOk;
  };
  PackageContents copy;
  uint64_t copyEnd = 0;
  bool found = false;
  FindRollback(readAt, c, &copy, &copyEnd, &found);
  if (!found) return c;
  MemoryBytes fromCopy(stored, size, static_cast<size_t>(copy.fieldAreaEnd));
  ReadFields(fromCopy, copy, values, copyEnd);
  return copy;
}

}  // namespace vypak::cli
