// Saving an item's fields into its package: VyPakSaveItem.
//
// The save's order.  Each point holds at every moment of a save, so that a
// crash, a power cut, a kill or a failure anywhere leaves the committed
// state whole and readable by every reader:
//
//  1. The committed state is what LocatePackage finds: in place while the
//     header holds version 1; while it holds a save's mark, partly in the
//     copy that the trailer of that same mark describes, if there is one,
//     else in place.  Only this save writes a mark, and it never writes
//     one that the file's trailer could already hold.
//  2. Nothing in place is written over until a copy of what will be
//     written over, its trailer and the marked header are on stable
//     storage together (flush 1).  The copy starts at the first byte where
//     the new field area differs from the committed one.
//  3. The copy lies past the ends of the old and the new package, so the
//     writes in place never reach it; its trailer ends the file.
//  4. The header goes back to version 1, with the new count, only once the
//     new field area is on stable storage (flush 2); that header on stable
//     storage (flush 3) is the commit point.  The cut that follows gives
//     space back and is not flushed: past the commit point a copy is stale
//     bytes that no reader looks at.
//  5. A save that writes over nothing of the committed area (the first save
//     of a package, fields added after the last one, an area cut to a
//     prefix of the old one) needs no copy: the new bytes past the old end,
//     flush, then the header, flush.
//  6. A copy found at the start is written back in place and made durable
//     before anything else is written; a mark found without one is cleared
//     durably before new bytes may end the file.
//  7. Until the commit point, a failure puts the committed state back: the
//     same fields and the same bytes up to the package's end.  After it,
//     nothing changes the status.
//  8. A save writes no more than the committed area it copies or restores,
//     which the file holds whole, and the new package.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "api/boundary.h"
#include "api/buffer.h"
#include "api/field_area.h"
#include "api/status.h"
#include "format/complement.h"
#include "format/layout.h"
#include "format/package_header.h"
#include "format/rollback.h"
#include "item/item.h"
#include "platform/file.h"
#include "platform/random.h"
#include "scan/byte_source.h"
#include "scan/file_helpers.h"
#include "scan/package_scan.h"

namespace vypak {
namespace {

// Larger than the buffer an open reads with: a save writes each byte once
// and flushes it, and the device takes few large writes faster than many
// small ones.
constexpr uint32_t kSavePiece = 1024 * 1024;
constexpr uint64_t kPageSize = 4096;

// An answer of a sink that ends the encoding early without a failure.
constexpr VyPakStatus kEnough = -1;

VyPakStatus Flush(File& file) {
  const IoResult r = file.Flush();
  return r == IoResult::kOk ? VYPAK_OK : MapWriteFailure(r);
}

VyPakStatus WriteHeader(File& file, const PackageHeader& header) {
  uint8_t bytes[kHeaderSize];
  EncodeHeader(header, bytes);
  ComplementBytes(bytes, sizeof bytes);
  const IoResult r = WriteAllAt(file, 0, bytes, sizeof bytes);
  return r == IoResult::kOk ? VYPAK_OK : MapWriteFailure(r);
}

enum class Into : uint8_t { kFieldArea, kCopy };

// Copies `length` bytes from `from` to `to` within the file (the ranges do
// not overlap), handing each piece to the device as it goes; `*crc` is the
// CRC-32 of the bytes copied.  Like any failure in the field area, a failed
// write there is reported as lack of space.
VyPakStatus CopyWithin(File& file, uint64_t from, uint64_t to, uint64_t length, Into into,
                       uint8_t* buffer, size_t size, uint32_t* crc) {
  *crc = 0;
  for (uint64_t done = 0; done < length;) {
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(size, length - done));
    uint64_t got = 0;
    if (ReadUpToAt(file, from + done, buffer, n, &got) != IoResult::kOk || got != n) {
      return VYPAK_FILE_ERROR;
    }
    if (const IoResult r = WriteAllAt(file, to + done, buffer, n); r != IoResult::kOk) {
      return into == Into::kFieldArea ? VYPAK_DISK_FULL : MapWriteFailure(r);
    }
    file.StartWriteback(to + done, n);
    *crc = Crc32(buffer, n, *crc);
    done += n;
  }
  return VYPAK_OK;
}

// How long the new and the committed field area (`oldLength` bytes at
// `fieldArea`, in place) are alike from their start.
VyPakStatus CommonPrefix(File& file, Item& item, uint64_t fieldArea, uint64_t oldLength,
                         uint8_t* encoded, uint8_t* stored, size_t size, uint64_t* same) {
  *same = 0;
  const VyPakStatus status =
      EncodeFieldArea(item, 0, encoded, size, [&](const uint8_t* piece, size_t n, uint64_t at) {
        // Called only below the old area's end: the piece that reaches it
        // ends the comparison.
        const auto m = static_cast<size_t>(std::min<uint64_t>(n, oldLength - at));
        uint64_t got = 0;
        if (ReadUpToAt(file, fieldArea + at, stored, m, &got) != IoResult::kOk || got != m) {
          return VYPAK_FILE_ERROR;
        }
        if (std::memcmp(piece, stored, m) != 0) {
          size_t i = 0;
          while (piece[i] == stored[i]) ++i;
          *same = at + i;
          return kEnough;
        }
        *same = at + m;
        return *same == oldLength ? kEnough : VYPAK_OK;
      });
  return status == kEnough ? VYPAK_OK : status;
}

// Writes the new field area from its byte `from` on, in place.  Any
// failure there is reported as lack of space.
VyPakStatus WriteAreaFrom(File& file, Item& item, uint64_t fieldArea, uint64_t from,
                          uint8_t* buffer, size_t size) {
  const VyPakStatus status =
      EncodeFieldArea(item, from, buffer, size, [&](const uint8_t* piece, size_t n, uint64_t at) {
        const uint64_t skip = from > at ? from - at : 0;
        if (WriteAllAt(file, fieldArea + at + skip, piece + skip, n - skip) != IoResult::kOk) {
          return VYPAK_DISK_FULL;
        }
        // The device writes this piece while the next one is made, so
        // that the flush after the area has little left to wait for.
        file.StartWriteback(fieldArea + at + skip, n - skip);
        return VYPAK_OK;
      });
  return status == VYPAK_OK ? VYPAK_OK : VYPAK_DISK_FULL;
}

struct Plan {
  PackageHeader before;   // the header as the file held it
  PackageHeader after;    // the new one
  uint64_t fieldArea = 0;
  uint64_t fileSize = 0;  // at the start (after a copy found was written back)
  uint64_t from = 0;      // the first byte of the field area that changes
  uint64_t newLength = 0;
  uint64_t end = 0;       // the larger end of the old and the new package
  bool known = false;     // `before` is a header of this item's package
  size_t piece = 0;       // the bytes of each buffer the save works through
};

// Points 2 to 4 and 7: a save that writes over committed bytes.
VyPakStatus SaveThroughCopy(File& file, Item& item, const Plan& p, uint64_t oldLength,
                            uint8_t* buffer) {
  RollbackTrailer t;
  t.copyOffset = p.end;
  t.copyFrom = p.from;
  t.copyLength = std::min(oldLength, p.newLength) - p.from;
  t.rawSize = p.before.rawSize;
  t.fieldCount = p.before.fieldCount;
  // A fresh mark, unlike the one the header may hold already, so that no
  // trailer left by an earlier save can answer it.
  t.mark = RandomWord() | kSaveMarkBit;
  if (t.mark == p.before.version) t.mark ^= 1;  // GCOVR_EXCL_BR_LINE: a random word equal to the header's: one chance in 2^31
  const uint64_t trailerEnd = t.copyOffset + t.copyLength + kTrailerSize;

  bool marked = false;
  const auto undoCopy = [&](VyPakStatus failure) {
    // Nothing in place has changed but perhaps the header.
    if (marked && (WriteHeader(file, p.before) != VYPAK_OK || Flush(file) != VYPAK_OK)) {
      return failure;
    }
    if (trailerEnd > p.fileSize) file.Truncate(p.fileSize);
    return failure;
  };
  if (VyPakStatus s = CopyWithin(file, p.fieldArea + t.copyFrom, t.copyOffset, t.copyLength,
                                 Into::kCopy, buffer, p.piece, &t.copyCrc);
      s != VYPAK_OK) {
    return undoCopy(s);
  }
  uint8_t trailer[kTrailerSize];
  EncodeTrailer(t, trailer);
  if (const IoResult r = WriteAllAt(file, t.copyOffset + t.copyLength, trailer, sizeof trailer);
      r != IoResult::kOk) {
    return undoCopy(MapWriteFailure(r));
  }
  // The trailer must end the file: stale bytes of an older file or of a
  // killed save go.
  if (p.fileSize > trailerEnd) {
    if (const IoResult r = file.Truncate(trailerEnd); r != IoResult::kOk) {
      return undoCopy(MapWriteFailure(r));
    }
  }
  PackageHeader mark = p.before;
  mark.version = t.mark;
  marked = true;
  if (VyPakStatus s = WriteHeader(file, mark); s != VYPAK_OK) return undoCopy(s);
  if (VyPakStatus s = Flush(file); s != VYPAK_OK) return undoCopy(s);  // flush 1

  const auto undoInPlace = [&](VyPakStatus failure) {
    // The mark first, so that readers take the copy while it goes back.
    uint32_t crc = 0;
    if (WriteHeader(file, mark) != VYPAK_OK ||
        CopyWithin(file, t.copyOffset, p.fieldArea + t.copyFrom, t.copyLength, Into::kFieldArea,
                   buffer, p.piece, &crc) != VYPAK_OK ||
        WriteHeader(file, p.before) != VYPAK_OK || Flush(file) != VYPAK_OK) {
      return failure;  // the mark and its copy still hold the committed state
    }
    if (trailerEnd > p.fileSize) file.Truncate(p.fileSize);
    return failure;
  };
  if (VyPakStatus s = WriteAreaFrom(file, item, p.fieldArea, p.from, buffer, p.piece);
      s != VYPAK_OK) {
    return undoInPlace(s);
  }
  if (VyPakStatus s = Flush(file); s != VYPAK_OK) return undoInPlace(s);  // flush 2
  // The new count goes in under the mark, then the mark goes: a header
  // write torn anywhere leaves the new count with the new area, or the mark
  // with the count its trailer no longer repeats, and either reads as the
  // new state, which is on stable storage by now.
  PackageHeader counted = mark;
  counted.fieldCount = p.after.fieldCount;
  if (VyPakStatus s = WriteHeader(file, counted); s != VYPAK_OK) return undoInPlace(s);
  if (VyPakStatus s = WriteHeader(file, p.after); s != VYPAK_OK) return undoInPlace(s);
  if (VyPakStatus s = Flush(file); s != VYPAK_OK) return undoInPlace(s);  // flush 3: committed
  file.Truncate(p.end);
  return VYPAK_OK;
}

// Point 5: a save that only adds bytes past the committed area, or none.
VyPakStatus SaveWithoutCopy(File& file, Item& item, const Plan& p, uint8_t* buffer) {
  // The header the package holds while the new bytes are written, which a
  // failure puts back.
  PackageHeader standing = p.before;
  const bool marked = p.known && IsSaveMark(p.before.version);
  if (marked) {
    // Point 6: the new bytes may end the file, so no mark may stand while
    // they are written.
    standing.version = kPackageVersion;
    if (VyPakStatus s = WriteHeader(file, standing); s != VYPAK_OK) return s;
    if (VyPakStatus s = Flush(file); s != VYPAK_OK) return s;
  }
  const auto undo = [&](VyPakStatus failure, bool headerWritten) {
    if (headerWritten && (WriteHeader(file, standing) != VYPAK_OK || Flush(file) != VYPAK_OK)) {
      return failure;
    }
    if (p.fieldArea + p.newLength > p.fileSize) file.Truncate(p.fileSize);
    return failure;
  };
  if (p.from < p.newLength) {
    if (VyPakStatus s = WriteAreaFrom(file, item, p.fieldArea, p.from, buffer, p.piece);
        s != VYPAK_OK) {
      return undo(s, false);
    }
    if (VyPakStatus s = Flush(file); s != VYPAK_OK) return undo(s, false);
  }
  const PackageHeader& a = p.after;
  if (a.magic != standing.magic || a.version != standing.version ||
      a.rawSize != standing.rawSize || a.fieldCount != standing.fieldCount) {
    if (VyPakStatus s = WriteHeader(file, a); s != VYPAK_OK) return undo(s, true);
    if (VyPakStatus s = Flush(file); s != VYPAK_OK) return undo(s, true);
  }
  // A copy written back at the start is stale bytes now.
  if (marked && p.fileSize > p.end) file.Truncate(p.end);
  return VYPAK_OK;
}

VyPakStatus SavePackage(Item& item) {
  Plan p;
  p.newLength = FieldAreaSize(item);
  // Allocated before the package is touched, so lack of memory changes
  // nothing on disk: one piece to encode into, one to read the old area.
  // No larger than the new area needs: fresh pages cost a small save more
  // than its system calls.
  p.piece = static_cast<size_t>(
      std::clamp<uint64_t>((p.newLength + kPageSize - 1) / kPageSize * kPageSize, kPageSize,
                           kSavePiece));
  ScratchBuffer scratch(2 * p.piece);
  uint8_t* encoded = scratch.data();
  uint8_t* stored = scratch.data() + p.piece;
  File file;
  if (const IoResult r = file.Open(item.path, OpenMode::kUpdate); r != IoResult::kOk) {
    return MapOpenFailure(r, VYPAK_OPEN_ERROR);
  }
  // One save at a time, and no reader meanwhile.  Others that hold the save
  // lock are waited for only so long: then the save gives up, nothing
  // written.  Without locks (a file system that has none) the save still
  // runs.
  if (file.LockAhead(kSaveLockOffset, kSaveGateOffset, kSaveLockWaitMs) == LockWait::kHeld) {
    return VYPAK_ACCESS_ERROR;
  }
  item.header->fieldCount = static_cast<uint32_t>(item.fields.Count());

  p.after = *item.header;
  p.after.magic = kPackageMagic;
  p.after.version = kPackageVersion;
  p.fieldArea = kHeaderSize + uint64_t{p.after.rawSize};

  FileSource source(file);
  PackageLayout layout;
  bool isPackage = false;
  if (LocatePackage(source, &layout, &isPackage) != IoResult::kOk) return VYPAK_FILE_ERROR;
  p.fileSize = layout.fileSize;
  // A raw file area cut short would be filled with bytes that never were
  // the file, and the package would then pass for whole.
  if (p.fileSize < p.fieldArea) return VYPAK_INVALID_PACKAGE;

  uint64_t oldLength = 0;
  bool committed = false;  // the file holds a whole field area of this package
  if (isPackage && layout.stored.rawSize == p.after.rawSize) {
    p.known = true;
    p.before = layout.stored;
    if (layout.inCopy) {
      // Point 6: the copy goes back in place before anything else.
      const RollbackTrailer& t = layout.trailer;
      uint32_t crc = 0;
      if (VyPakStatus s = CopyWithin(file, t.copyOffset, p.fieldArea + t.copyFrom, t.copyLength,
                                     Into::kFieldArea, encoded, p.piece, &crc);
          s != VYPAK_OK) {
        return s;
      }
      if (VyPakStatus s = Flush(file); s != VYPAK_OK) return s;
      layout.inCopy = false;
      source.Forget();
    }
    ScanProblem problem;
    IoResult failure = IoResult::kOk;
    switch (MeasureFieldArea(source, layout, stored, std::min<size_t>(p.piece, kFieldAreaBufferSize), &oldLength, &problem,  // GCOVR_EXCL_BR_LINE: every outcome is a case; the end only quiets the compiler
                             &failure)) {
      case WalkEnd::kDone: committed = true; break;
      case WalkEnd::kDamaged: break;  // nothing whole to keep: written over like a new area
      case WalkEnd::kFailed: return VYPAK_FILE_ERROR;
    }
  } else {
    // Not this item's package (another raw size, or no header): its bytes
    // are no committed state of it, but a failure puts its first 16 back.
    // The file holds them: it is at least as long as the raw file area.
    uint8_t bytes[kHeaderSize] = {};
    uint32_t got = 0;
    if (source.ReadAt(0, bytes, sizeof bytes, &got) != IoResult::kOk) return VYPAK_FILE_ERROR;
    ComplementBytes(bytes, sizeof bytes);
    p.before = DecodeHeader(bytes);
  }
  if (committed && oldLength > 0) {
    if (VyPakStatus s =
            CommonPrefix(file, item, p.fieldArea, oldLength, encoded, stored, p.piece, &p.from);
        s != VYPAK_OK) {
      return s;
    }
  }
  p.end = p.fieldArea + std::max(oldLength, p.newLength);
  if (committed && p.from < oldLength && p.from < p.newLength) {
    return SaveThroughCopy(file, item, p, oldLength, encoded);
  }
  return SaveWithoutCopy(file, item, p, encoded);
}

}  // namespace
}  // namespace vypak

using namespace vypak;

extern "C" VYPAK_API VyPakStatus VYPAK_CALL VyPakSaveItem(::Item* item) {
  if (item == nullptr) return VYPAK_INVALID_ARG;
  return Guarded([&] { return SavePackage(*FromHandle(item)); });
}
