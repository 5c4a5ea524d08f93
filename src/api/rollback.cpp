#include "api/rollback.h"

#include <algorithm>

#include "api/file_io.h"
#include "api/status.h"
#include "format/complement.h"
#include "format/layout.h"

namespace vypak {
namespace {

// Reads exactly `size` bytes at `offset`.
bool ReadAt(File& file, uint64_t offset, void* buffer, uint32_t size) {
  uint64_t got = 0;
  return file.Seek(static_cast<int64_t>(offset), SeekOrigin::kBegin) == IoResult::kOk &&
         ReadFully(file, buffer, size, &got) == IoResult::kOk && got == size;
}

VyPakStatus WriteAt(File& file, uint64_t offset, const void* buffer, uint32_t size) {
  if (file.Seek(static_cast<int64_t>(offset), SeekOrigin::kBegin) != IoResult::kOk) {
    return VYPAK_ACCESS_ERROR;
  }
  return WriteExactly(file, buffer, size);
}

VyPakStatus Flush(File& file) {
  const IoResult r = file.Flush();
  return r == IoResult::kOk ? VYPAK_OK : MapWriteFailure(r);
}

// Copies `length` bytes from `from` to `to` within the file (the ranges do
// not overlap).
VyPakStatus CopyWithin(File& file, uint64_t from, uint64_t to, uint64_t length, uint8_t* buffer,
                       uint32_t size) {
  for (uint64_t done = 0; done < length;) {
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(size, length - done));
    if (!ReadAt(file, from + done, buffer, n)) return VYPAK_FILE_ERROR;
    if (VyPakStatus s = WriteAt(file, to + done, buffer, n); s != VYPAK_OK) return s;
    done += n;
  }
  return VYPAK_OK;
}

}  // namespace

RollbackSearch FindRollback(File& file, uint64_t fileSize, uint32_t rawSize, RollbackCopy* copy) {
  if (!MayHoldRollback(fileSize, rawSize)) return RollbackSearch::kNone;
  uint8_t stored[kTrailerSize];
  if (!ReadAt(file, fileSize - kTrailerSize, stored, kTrailerSize)) {
    return RollbackSearch::kReadFailed;
  }
  RollbackCopy found;
  if (!DecodeTrailer(stored, fileSize, rawSize, &found.trailer)) return RollbackSearch::kNone;
  uint8_t header[kHeaderSize];
  if (!ReadAt(file, found.trailer.copyOffset, header, kHeaderSize)) {
    return RollbackSearch::kReadFailed;
  }
  if (!DecodeCopyHeader(header, rawSize, &found.header)) return RollbackSearch::kNone;
  *copy = found;
  return RollbackSearch::kFound;
}

VyPakStatus RollBack(File& file, const RollbackCopy& copy, uint8_t* buffer, uint32_t size) {
  const RollbackTrailer& t = copy.trailer;
  const uint64_t fieldArea = kHeaderSize + uint64_t{t.rawSize};
  if (VyPakStatus s = CopyWithin(file, t.copyOffset, 0, kHeaderSize, buffer, size); s != VYPAK_OK) {
    return s;
  }
  // Like any failure in the field area, a failed write there is reported as
  // lack of space.
  if (VyPakStatus s = CopyWithin(file, t.copyOffset + kHeaderSize, fieldArea,
                                 t.copyLength - kHeaderSize, buffer, size);
      s != VYPAK_OK) {
    return s == VYPAK_FILE_ERROR ? s : VYPAK_DISK_FULL;
  }
  if (VyPakStatus s = Flush(file); s != VYPAK_OK) return s;
  return DropCopy(file, t);
}

VyPakStatus DropCopy(File& file, const RollbackTrailer& trailer) {
  // Zeros where the trailer was: no trailer, whatever else of the file
  // reaches the disk.  Cutting the file first would not do: a crash during
  // the cut may keep the trailer and lose pages of the copy it points to.
  const uint8_t nothing[kTrailerSize] = {};
  if (VyPakStatus s = WriteAt(file, trailer.copyOffset + trailer.copyLength, nothing, kTrailerSize);
      s != VYPAK_OK) {
    return s;
  }
  if (VyPakStatus s = Flush(file); s != VYPAK_OK) return s;
  // The cut only gives the space back: a copy it leaves is stale bytes
  // behind the package, which readers ignore.
  file.Truncate(trailer.copyOffset);
  return VYPAK_OK;
}

namespace {

VyPakStatus AppendCopy(File& file, const PackageHeader& current, uint64_t fieldArea,
                       uint64_t fileSize, uint64_t copyOffset, uint8_t* buffer, uint32_t size,
                       RollbackTrailer* written, bool* copied) {
  uint8_t header[kHeaderSize];
  EncodeHeader(current, header);
  ComplementBytes(header, kHeaderSize);
  if (VyPakStatus s = WriteAt(file, copyOffset, header, kHeaderSize); s != VYPAK_OK) return s;

  // The field area's length is known only by walking its entries, so it is
  // copied a buffer at a time while they are walked.
  FieldAreaWalker walker(current.fieldCount);
  uint64_t length = 0;
  while (!walker.Done()) {
    const uint64_t from = fieldArea + length;
    if (from >= fileSize) break;  // the area is cut short
    const auto want = static_cast<uint32_t>(std::min<uint64_t>(size, fileSize - from));
    if (file.Seek(static_cast<int64_t>(from), SeekOrigin::kBegin) != IoResult::kOk) {
      return VYPAK_FILE_ERROR;
    }
    uint64_t got = 0;
    if (ReadFully(file, buffer, want, &got) != IoResult::kOk) return VYPAK_FILE_ERROR;
    if (got == 0) break;
    const auto used = static_cast<uint32_t>(walker.Feed(buffer, static_cast<size_t>(got)));
    const uint64_t to = copyOffset + kHeaderSize + length;
    if (VyPakStatus s = WriteAt(file, to, buffer, used); s != VYPAK_OK) return s;
    // The device writes this piece while the next one is read, so that the
    // flush after the copy has little left to wait for.
    file.StartWriteback(to, used);
    length += used;
  }
  if (!walker.Done()) {
    // A damaged area is no committed state; what was appended is stale
    // bytes, given back if the file can be cut.
    file.Truncate(fileSize);
    return VYPAK_OK;
  }
  // The copy is durable before the trailer that makes it count.
  if (VyPakStatus s = Flush(file); s != VYPAK_OK) return s;
  RollbackTrailer trailer;
  trailer.copyOffset = copyOffset;
  trailer.copyLength = kHeaderSize + length;
  trailer.rawSize = current.rawSize;
  uint8_t stored[kTrailerSize];
  EncodeTrailer(trailer, stored);
  // From here on a failure may leave a trailer behind.
  *written = trailer;
  if (VyPakStatus s = WriteAt(file, copyOffset + trailer.copyLength, stored, kTrailerSize);
      s != VYPAK_OK) {
    return s;
  }
  if (VyPakStatus s = Flush(file); s != VYPAK_OK) return s;
  *copied = true;
  return VYPAK_OK;
}

}  // namespace

VyPakStatus WriteRollbackCopy(File& file, const PackageHeader& current, uint64_t fieldArea,
                              uint64_t fileSize, uint64_t copyOffset, uint8_t* buffer,
                              uint32_t size, RollbackTrailer* trailer, bool* copied) {
  *copied = false;
  *trailer = RollbackTrailer{};
  const VyPakStatus status =
      AppendCopy(file, current, fieldArea, fileSize, copyOffset, buffer, size, trailer, copied);
  if (status != VYPAK_OK) {
    // Nothing has been written in place yet, so the package is as it was,
    // and so is its copy.  The copy goes as far as the failing disk lets it.
    *copied = false;
    if (trailer->copyLength != 0) {
      DropCopy(file, *trailer);
    } else {
      file.Truncate(fileSize);
    }
  }
  return status;
}

}  // namespace vypak
