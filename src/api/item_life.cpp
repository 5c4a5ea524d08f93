// Opening, saving and releasing items.
#include <algorithm>
#include <cstdint>

#include "api/boundary.h"
#include "api/buffer.h"
#include "api/field_area.h"
#include "api/file_io.h"
#include "api/path.h"
#include "api/recognize.h"
#include "api/rollback.h"
#include "api/status.h"
#include "format/complement.h"
#include "format/layout.h"
#include "format/package_header.h"
#include "format/rollback.h"
#include "item/item.h"
#include "platform/file.h"

namespace vypak {
namespace {

constexpr uint32_t kSaveBufferSize = 1024 * 1024;

// Reads the field area that `header` describes at `fieldArea` in a file
// that ends, for this purpose, at `end`.
bool ReadFields(File& file, Item& item, PackageHeader header, uint64_t fieldArea,
                uint64_t end, uint64_t* areaEnd) {
  ReleaseFields(item);  // what an earlier reading of the file found
  *item.header = header;
  if (file.Seek(static_cast<int64_t>(fieldArea), SeekOrigin::kBegin) != IoResult::kOk) {
    return false;
  }
  return ReadFieldArea(file, item, fieldArea, end, areaEnd);
}

VyPakStatus OpenPackage(const char* path, ::Item** out) {
  // The package is checked as VyPakIsVydepotFile checks it, but on the
  // handle opened for update.  Only when that open fails is the file opened
  // again, read only, to tell a file that is no package (whose check fails
  // whatever its access) from a package that may not be written.
  File file;
  if (const IoResult r = file.Open(path, OpenMode::kUpdate); r != IoResult::kOk) {
    if (VyPakStatus s = CheckPackageFile(path); s != VYPAK_OK) return s;
    return MapOpenFailure(r, VYPAK_OPEN_ERROR);
  }
  // A save in progress finishes before the fields are read.  Without locks
  // (a file system that has none) the package is read all the same.
  file.Lock(LockKind::kShared, kSaveLockOffset);
  uint64_t fileSize = 0;
  if (file.Size(&fileSize) != IoResult::kOk) return VYPAK_ACCESS_ERROR;
  if (fileSize <= kHeaderSize) return VYPAK_INVALID_PACKAGE;
  uint8_t bytes[kHeaderSize] = {};
  uint64_t got = 0;
  if (ReadFully(file, bytes, sizeof bytes, &got) != IoResult::kOk || got < kHeaderIdentSize) {
    return VYPAK_INVALID_PACKAGE;
  }
  ComplementBytes(bytes, sizeof bytes);
  if (!IsHeaderIdent(bytes, kHeaderIdentSize) || got < sizeof bytes) {
    return VYPAK_INVALID_PACKAGE;
  }

  ItemPtr item = NewItem();
  SetItemPath(*item, path);
  item->header = std::make_unique<PackageHeader>(DecodeHeader(bytes));

  // Positions are 64-bit, so any raw size can be skipped.
  const uint32_t rawSize = item->header->rawSize;
  const uint64_t fieldArea = kHeaderSize + uint64_t{rawSize};
  uint64_t areaEnd = 0;
  bool ok = ReadFields(file, *item, *item->header, fieldArea, fileSize, &areaEnd);
  // A file that goes on past its field area may end in the copy of a save
  // that did not finish, which then holds the committed fields.  (A field
  // area torn by such a save that still reads whole up to the very end of
  // the file would need its lengths to add up to that end by chance.)
  if (!ok || areaEnd < fileSize) {
    RollbackCopy copy;
    switch (FindRollback(file, fileSize, rawSize, &copy)) {  // GCOVR_EXCL_BR_LINE: every outcome is a case; the end only quiets the compiler
      case RollbackSearch::kFound: {
        const uint64_t copyArea = copy.trailer.copyOffset + kHeaderSize;
        ok = ReadFields(file, *item, copy.header, copyArea,
                        copy.trailer.copyOffset + copy.trailer.copyLength, &areaEnd);
        break;
      }
      case RollbackSearch::kReadFailed: ok = false; break;
      case RollbackSearch::kNone: break;
    }
  }
  if (!ok) return VYPAK_INVALID_PACKAGE;
  // Repeated names were counted once.
  item->header->fieldCount = static_cast<uint32_t>(item->fields.Count());
  *out = ToHandle(item.release());
  return VYPAK_OK;
}

// The header the package holds now, plain; false when it holds none of
// this item's (too short, or another raw size).
bool ReadCurrentHeader(File& file, uint64_t fileSize, uint32_t rawSize, PackageHeader* header,
                       VyPakStatus* status) {
  *status = VYPAK_OK;
  if (fileSize < kHeaderSize) return false;
  uint8_t bytes[kHeaderSize];
  uint64_t got = 0;
  // The file holds a header, so one that does not arrive whole is a failed
  // read, not a package without one.
  if (ReadFully(file, bytes, sizeof bytes, &got) != IoResult::kOk || got < sizeof bytes) {
    *status = VYPAK_FILE_ERROR;
    return false;
  }
  ComplementBytes(bytes, sizeof bytes);
  *header = DecodeHeader(bytes);
  return IsHeaderIdent(bytes, kHeaderIdentSize) && header->rawSize == rawSize;
}

// Writes the item's field area, then its header, in place, and makes them
// durable.  The header goes last: until it is written, a package whose
// committed header counts no fields is still whole in its old state, so
// without a copy the field area is made durable before the header is
// written; a 16-byte header at the start of the file is written whole or
// not at all.
VyPakStatus WriteInPlace(File& file, Item& item, uint8_t* buffer, uint32_t size, bool copied) {
  const uint64_t fieldArea = kHeaderSize + uint64_t{item.header->rawSize};
  if (file.Seek(static_cast<int64_t>(fieldArea), SeekOrigin::kBegin) != IoResult::kOk) {
    return VYPAK_ACCESS_ERROR;
  }
  // Any failure in the field area is reported as lack of space.
  if (WriteFieldArea(file, fieldArea, item, buffer, size) != VYPAK_OK) {
    return VYPAK_DISK_FULL;
  }
  if (!copied) {
    if (const IoResult r = file.Flush(); r != IoResult::kOk) return MapWriteFailure(r);
  }
  uint8_t bytes[kHeaderSize];
  EncodeHeader(*item.header, bytes);
  if (file.Seek(0, SeekOrigin::kBegin) != IoResult::kOk) return VYPAK_ACCESS_ERROR;
  if (VyPakStatus s = WriteComplemented(file, bytes, sizeof bytes); s != VYPAK_OK) return s;
  const IoResult r = file.Flush();
  return r == IoResult::kOk ? VYPAK_OK : MapWriteFailure(r);
}

VyPakStatus SavePackage(Item& item) {
  // Allocated before the package is touched, so lack of memory changes
  // nothing on disk.  Larger than the buffer an open reads with: a save
  // writes each byte once and flushes it, and the device takes few large
  // writes faster than many small ones (a fresh block of this size costs
  // only the pages a small package touches).
  ScratchBuffer buffer(kSaveBufferSize);
  File file;
  if (const IoResult r = file.Open(item.path, OpenMode::kUpdate); r != IoResult::kOk) {
    return MapOpenFailure(r, VYPAK_OPEN_ERROR);
  }
  // One save at a time, and no reader meanwhile.  Without locks (a file
  // system that has none) the save still runs.
  file.Lock(LockKind::kExclusive, kSaveLockOffset);
  item.header->fieldCount = static_cast<uint32_t>(item.fields.Count());
  const uint32_t rawSize = item.header->rawSize;
  const uint64_t fieldArea = kHeaderSize + uint64_t{rawSize};

  uint64_t fileSize = 0;
  if (file.Size(&fileSize) != IoResult::kOk) return VYPAK_ACCESS_ERROR;
  PackageHeader current;
  VyPakStatus status = VYPAK_OK;
  const bool known = ReadCurrentHeader(file, fileSize, rawSize, &current, &status);
  if (status != VYPAK_OK) return status;
  if (known) {
    // A save that did not finish is undone first: its copy is the
    // committed state, and the copy this save makes must be of that state.
    RollbackCopy copy;
    switch (FindRollback(file, fileSize, rawSize, &copy)) {  // GCOVR_EXCL_BR_LINE: every outcome is a case; the end only quiets the compiler
      case RollbackSearch::kFound:
        if (VyPakStatus s = RollBack(file, copy, buffer.data(), kSaveBufferSize);
            s != VYPAK_OK) {
          return s;
        }
        // Cut back to where the copy began, unless the cut failed.
        if (file.Size(&fileSize) != IoResult::kOk) return VYPAK_ACCESS_ERROR;
        current = copy.header;
        break;
      case RollbackSearch::kReadFailed: return VYPAK_FILE_ERROR;
      case RollbackSearch::kNone: break;
    }
  }

  // A committed field area is copied past both ends of the package before
  // it is written over; a package without one (the first save after it was
  // made) needs no copy.
  bool copied = false;
  RollbackTrailer trailer;
  if (known && current.fieldCount > 0) {
    const uint64_t copyOffset = std::max(fileSize, fieldArea + FieldAreaSize(item));
    if (VyPakStatus s = WriteRollbackCopy(file, current, fieldArea, fileSize, copyOffset,
                                          buffer.data(), kSaveBufferSize, &trailer, &copied);
        s != VYPAK_OK) {
      return s;
    }
  }
  if (VyPakStatus s = WriteInPlace(file, item, buffer.data(), kSaveBufferSize, copied);
      s != VYPAK_OK) {
    return s;
  }
  // The new state is durable: the copy goes, and with it the old state.
  return copied ? DropCopy(file, trailer) : VYPAK_OK;
}

}  // namespace
}  // namespace vypak

using namespace vypak;

extern "C" VYPAK_API VyPakStatus VYPAK_CALL VyPakOpenItem(const char* path, ::Item** item) {
  if (!IsPackagePathValid(path) || item == nullptr) return VYPAK_INVALID_ARG;
  *item = nullptr;
  return Guarded([&] { return OpenPackage(path, item); });
}

extern "C" VYPAK_API VyPakStatus VYPAK_CALL VyPakSaveItem(::Item* item) {
  if (item == nullptr) return VYPAK_INVALID_ARG;
  return Guarded([&] { return SavePackage(*FromHandle(item)); });
}

extern "C" VYPAK_API VyPakStatus VYPAK_CALL VyPakReleaseItem(::Item* item) {
  DestroyItem(FromHandle(item));
  return VYPAK_OK;
}
