#include "scan/package_scan.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "format/complement.h"

namespace vypak {
namespace {

constexpr uint64_t kCrcPiece = 1024 * 1024;

// True when the copy's stored bytes have the CRC its trailer names.  Throws
// std::bad_alloc.
IoResult CopyMatches(ByteSource& source, const RollbackTrailer& t, bool* matches) {
  std::vector<uint8_t> piece(static_cast<size_t>(std::min(kCrcPiece, t.copyLength)));
  uint32_t crc = 0;
  for (uint64_t done = 0; done < t.copyLength;) {
    const auto want = static_cast<uint32_t>(std::min<uint64_t>(kCrcPiece, t.copyLength - done));
    uint32_t got = 0;
    if (const IoResult r = source.ReadAt(t.copyOffset + done, piece.data(), want, &got);
        r != IoResult::kOk) {
      return r;
    }
    // The size said the file holds the copy: it shrank meanwhile, or the
    // read went wrong.  Either way no verdict on the package.
    if (got < want) return IoResult::kOther;
    crc = Crc32(piece.data(), got, crc);
    done += got;
  }
  *matches = crc == t.copyCrc;
  return IoResult::kOk;
}

}  // namespace

IoResult LocatePackage(ByteSource& source, PackageLayout* layout, bool* isPackage) {
  *isPackage = false;
  PackageLayout l;
  // The size first: a file of 16 bytes or less is read no further, and
  // neither is a pipe, whose reads would wait for a writer.
  if (const IoResult r = source.Size(&l.fileSize); r != IoResult::kOk) return r;
  if (l.fileSize <= kHeaderSize) {
    *layout = l;
    return IoResult::kOk;
  }
  uint8_t bytes[kHeaderSize] = {};
  uint32_t got = 0;
  if (const IoResult r = source.ReadAt(0, bytes, sizeof bytes, &got); r != IoResult::kOk) {
    return r;
  }
  ComplementBytes(bytes, got);
  if (got < kHeaderSize || !IsHeaderIdent(bytes, got)) {
    *layout = l;
    return IoResult::kOk;
  }
  l.stored = DecodeHeader(bytes);
  l.committed = l.stored;
  l.committed.version = kPackageVersion;
  l.fieldArea = kHeaderSize + uint64_t{l.stored.rawSize};
  // Only a marked header sends a reader to the file's end, and only to the
  // trailer of the save that set that mark.  Without one (the save was cut
  // before it wrote anything in place), the package is whole in place.
  if (IsSaveMark(l.stored.version) && l.fileSize >= l.fieldArea + kTrailerSize) {
    uint8_t stored[kTrailerSize];
    if (const IoResult r = source.ReadAt(l.fileSize - kTrailerSize, stored, kTrailerSize, &got);
        r != IoResult::kOk) {
      return r;
    }
    if (got < kTrailerSize) return IoResult::kOther;  // as for the copy below
    RollbackTrailer t;
    if (DecodeTrailer(stored, l.fileSize, l.stored, &t)) {
      bool matches = false;
      if (const IoResult r = CopyMatches(source, t, &matches); r != IoResult::kOk) return r;
      if (matches) {
        l.inCopy = true;
        l.trailer = t;
      }
    }
  }
  *layout = l;
  *isPackage = true;
  return IoResult::kOk;
}

AreaReader::AreaReader(ByteSource& source, const PackageLayout& layout, uint8_t* buffer,
                       size_t capacity)
    : source_(source),
      layout_(layout),
      buffer_(buffer),
      capacity_(capacity),
      limit_(layout.AreaLimit()) {}

bool AreaReader::ReadArea(uint64_t offset, uint8_t* out, uint64_t size, uint64_t* got) {
  *got = 0;
  size = std::min(size, limit_ - std::min(offset, limit_));
  const RollbackTrailer& t = layout_.trailer;
  while (*got < size) {
    const uint64_t at = offset + *got;
    // Which part of the file holds the area's bytes at `at`, and how many.
    uint64_t from = layout_.fieldArea + at;
    uint64_t run = size - *got;
    if (layout_.inCopy && at >= t.copyFrom && at - t.copyFrom < t.copyLength) {
      from = t.copyOffset + (at - t.copyFrom);
      run = std::min(run, t.copyLength - (at - t.copyFrom));
    } else if (layout_.inCopy && at < t.copyFrom) {
      run = std::min(run, t.copyFrom - at);
    }
    const auto want = static_cast<uint32_t>(std::min<uint64_t>(run, uint64_t{1} << 30));
    uint32_t n = 0;
    if (const IoResult r = source_.ReadAt(from, out + *got, want, &n); r != IoResult::kOk) {
      failure_ = r;
      return false;
    }
    ComplementBytes(out + *got, n);
    *got += n;
    if (n < want) {
      // The size said the file holds these bytes: it shrank meanwhile, or
      // the read went wrong.  Either way no verdict on the package.
      failure_ = IoResult::kOther;
      return false;
    }
  }
  return true;
}

bool AreaReader::Ensure(size_t size) {
  if (end_ - begin_ >= size) return true;
  std::memmove(buffer_, buffer_ + begin_, end_ - begin_);
  end_ -= begin_;
  begin_ = 0;
  uint64_t got = 0;
  if (!ReadArea(fetched_, buffer_ + end_, capacity_ - end_, &got)) return false;
  fetched_ += got;
  end_ += static_cast<size_t>(got);
  return end_ >= size;
}

bool AreaReader::Take(uint8_t* out, uint64_t size) {
  const size_t buffered = static_cast<size_t>(std::min<uint64_t>(size, end_ - begin_));
  if (buffered) std::memcpy(out, buffer_ + begin_, buffered);
  Skip(buffered);
  out += buffered;
  size -= buffered;
  if (size == 0) return true;
  if (size >= capacity_) {
    // Large values go straight to their memory.
    uint64_t got = 0;
    if (!ReadArea(fetched_, out, size, &got)) return false;
    fetched_ += got;
    position_ += got;
    return got == size;
  }
  if (!Ensure(static_cast<size_t>(size))) return false;
  std::memcpy(out, Data(), static_cast<size_t>(size));
  Skip(static_cast<size_t>(size));
  return true;
}

bool AreaReader::Pass(uint64_t size) {
  const size_t buffered = static_cast<size_t>(std::min<uint64_t>(size, end_ - begin_));
  Skip(buffered);
  size -= buffered;
  if (size == 0) return true;
  // The bytes are not read: the walk has checked that the area holds them.
  begin_ = end_ = 0;
  fetched_ += size;
  position_ += size;
  return true;
}

WalkEnd MeasureFieldArea(ByteSource& source, const PackageLayout& layout, uint8_t* buffer,
                         size_t capacity, uint64_t* length, ScanProblem* problem,
                         IoResult* failure) {
  AreaReader reader(source, layout, buffer, capacity);
  const WalkEnd end = WalkFieldArea(reader, layout, layout.committed.fieldCount, problem,
                                    [&](const FieldRecord& record, uint32_t) {
                                      return reader.Pass(record.length);
                                    });
  *length = reader.Position();
  *failure = reader.Failure();
  return end;
}

}  // namespace vypak
