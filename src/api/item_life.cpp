// Opening, saving and releasing items.
#include <algorithm>
#include <cstdint>

#include "api/boundary.h"
#include "api/field_area.h"
#include "api/path.h"
#include "api/recognize.h"
#include "api/status.h"
#include "format/complement.h"
#include "format/layout.h"
#include "format/package_header.h"
#include "format/rollback.h"
#include "scan/byte_source.h"
#include "scan/package_scan.h"
#include "item/item.h"
#include "platform/file.h"

namespace vypak {
namespace {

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
  // A save in progress finishes before the fields are read, and a save
  // that waits for reads goes first.  Without locks (a file system that
  // has none) the package is read all the same.
  file.Lock(LockKind::kShared, kSaveGateOffset);
  file.Unlock(kSaveGateOffset);
  file.Lock(LockKind::kShared, kSaveLockOffset);
  FileSource source(file);
  PackageLayout layout;
  bool isPackage = false;
  if (LocatePackage(source, &layout, &isPackage) != IoResult::kOk || !isPackage) {
    return VYPAK_INVALID_PACKAGE;
  }
  ItemPtr item = NewItem();
  SetItemPath(*item, path);
  item->header = std::make_unique<PackageHeader>(layout.committed);
  if (VyPakStatus s = ReadFieldArea(source, layout, *item); s != VYPAK_OK) return s;
  // Repeated names were counted once.
  item->header->fieldCount = static_cast<uint32_t>(item->fields.Count());
  *out = ToHandle(item.release());
  return VYPAK_OK;
}

}  // namespace
}  // namespace vypak

using namespace vypak;

extern "C" VYPAK_API VyPakStatus VYPAK_CALL VyPakOpenItem(const char* path, ::Item** item) {
  if (!IsPackagePathValid(path) || item == nullptr) return VYPAK_INVALID_ARG;
  *item = nullptr;
  return Guarded([&] { return OpenPackage(path, item); });
}

extern "C" VYPAK_API VyPakStatus VYPAK_CALL VyPakReleaseItem(::Item* item) {
  DestroyItem(FromHandle(item));
  return VYPAK_OK;
}
