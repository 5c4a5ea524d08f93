// Opening, saving and releasing items.
#include <cstdint>

#include "api/boundary.h"
#include "api/buffer.h"
#include "api/field_area.h"
#include "api/file_io.h"
#include "api/path.h"
#include "api/recognize.h"
#include "api/status.h"
#include "format/complement.h"
#include "format/layout.h"
#include "format/package_header.h"
#include "item/item.h"
#include "platform/file.h"

namespace vypak {
namespace {

VyPakStatus OpenPackage(const char* path, Item** out) {
  // The package is checked as VyPakIsVydepotFile checks it, but on the
  // handle opened for update.  Only when that open fails is the file opened
  // again, read only, to tell a file that is no package (whose check fails
  // whatever its access) from a package that may not be written.
  File file;
  if (const IoResult r = file.Open(path, OpenMode::kUpdate); r != IoResult::kOk) {
    if (VyPakStatus s = CheckPackageFile(path); s != VYPAK_OK) return s;
    return MapOpenFailure(r, VYPAK_OPEN_ERROR);
  }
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
  const uint64_t fieldArea = kHeaderSize + uint64_t{item->header->rawSize};
  if (file.Seek(item->header->rawSize, SeekOrigin::kCurrent) != IoResult::kOk) {
    return VYPAK_INVALID_PACKAGE;
  }
  if (!ReadFieldArea(file, *item, fieldArea, fileSize)) return VYPAK_INVALID_PACKAGE;
  // Repeated names were counted once.
  item->header->fieldCount = static_cast<uint32_t>(item->fields.Count());
  *out = item.release();
  return VYPAK_OK;
}

VyPakStatus SavePackage(Item& item) {
  // Allocated before the package is touched, so lack of memory changes
  // nothing on disk.
  ScratchBuffer buffer(kFieldAreaBufferSize);
  File file;
  if (const IoResult r = file.Open(item.path, OpenMode::kUpdate); r != IoResult::kOk) {
    return MapOpenFailure(r, VYPAK_OPEN_ERROR);
  }
  item.header->fieldCount = static_cast<uint32_t>(item.fields.Count());
  uint8_t bytes[kHeaderSize];
  EncodeHeader(*item.header, bytes);
  if (VyPakStatus s = WriteComplemented(file, bytes, sizeof bytes); s != VYPAK_OK) return s;
  if (file.Seek(item.header->rawSize, SeekOrigin::kCurrent) != IoResult::kOk) {
    return VYPAK_ACCESS_ERROR;
  }
  // Any failure in the field area is reported as lack of space.
  if (WriteFieldArea(file, item, buffer.data(), kFieldAreaBufferSize) != VYPAK_OK) {
    return VYPAK_DISK_FULL;
  }
  return VYPAK_OK;
}

}  // namespace
}  // namespace vypak

using namespace vypak;

extern "C" VYPAK_API VyPakStatus VYPAK_CALL VyPakOpenItem(const char* path, Item** item) {
  if (!IsPackagePathValid(path) || item == nullptr) return VYPAK_INVALID_ARG;
  *item = nullptr;
  return Guarded([&] { return OpenPackage(path, item); });
}

extern "C" VYPAK_API VyPakStatus VYPAK_CALL VyPakSaveItem(Item* item) {
  if (item == nullptr) return VYPAK_INVALID_ARG;
  return Guarded([&] { return SavePackage(*item); });
}

extern "C" VYPAK_API VyPakStatus VYPAK_CALL VyPakReleaseItem(Item* item) {
  DestroyItem(item);
  return VYPAK_OK;
}
