// Creating packages from a file or from a block of memory.
#include <cstdint>
#include <cstring>

#include "api/boundary.h"
#include "api/buffer.h"
#include "api/file_io.h"
#include "api/path.h"
#include "api/status.h"
#include "format/complement.h"
#include "format/layout.h"
#include "format/package_header.h"
#include "item/item.h"
#include "platform/file.h"

namespace vypak {
namespace {

// Gives the item its header for `rawSize` bytes and writes that header, in
// stored form, at the package's position.
VyPakStatus WriteNewHeader(Item& item, File& package, uint32_t rawSize) {
  item.header = std::make_unique<PackageHeader>();
  item.header->rawSize = rawSize;
  uint8_t bytes[kHeaderSize];
  EncodeHeader(*item.header, bytes);
  return WriteComplemented(package, bytes, sizeof bytes);
}

VyPakStatus CreateFromFile(::Item** out, const char* sourcePath, const char* packagePath) {
  ScratchBuffer buffer(kCopyBufferSize);
  ItemPtr item = NewItem();

  File source;
  if (source.Open(sourcePath, OpenMode::kReadSequential) != IoResult::kOk) return VYPAK_FILE_ERROR;
  uint64_t size = 0;
  if (source.Size(&size) != IoResult::kOk) return VYPAK_ACCESS_ERROR;
  // The header cannot describe a raw file of 4 GiB or more.
  if (size > UINT32_MAX) return VYPAK_ACCESS_ERROR;
  const auto rawSize = static_cast<uint32_t>(size);

  File package;
  if (const IoResult r = package.Open(packagePath, OpenMode::kCreate); r != IoResult::kOk) {
    return MapOpenFailure(r, VYPAK_FILE_ERROR);
  }
  // Writing the header over the source before it has been read would
  // destroy it; nothing has been written yet.
  if (SameFile(source, package)) return VYPAK_INVALID_ARG;

  if (VyPakStatus s = WriteNewHeader(*item, package, rawSize); s != VYPAK_OK) return s;
  // A source that ends early gives VYPAK_FILE_ERROR; one that grows is copied
  // up to the size it had when it was opened.
  if (VyPakStatus s = CopyComplemented(source, package, rawSize, buffer.data(), VYPAK_FILE_ERROR);
      s != VYPAK_OK) {
    return s;
  }
  if (VyPakStatus s = MakeDurable(package, packagePath); s != VYPAK_OK) return s;
  SetItemPath(*item, packagePath);
  *out = ToHandle(item.release());
  return VYPAK_OK;
}

VyPakStatus CreateFromBuffer(::Item** out, void* data, uint32_t size, const char* packagePath) {
  ItemPtr item = NewItem();
  File package;
  if (const IoResult r = package.Open(packagePath, OpenMode::kCreate); r != IoResult::kOk) {
    return MapOpenFailure(r, VYPAK_FILE_ERROR);
  }
  if (VyPakStatus s = WriteNewHeader(*item, package, size); s != VYPAK_OK) return s;
  // The caller's buffer is left in stored form, as documented.
  ComplementBytes(data, size);
  if (VyPakStatus s = WriteExactly(package, data, size); s != VYPAK_OK) return s;
  if (VyPakStatus s = MakeDurable(package, packagePath); s != VYPAK_OK) return s;
  SetItemPath(*item, packagePath);
  *out = ToHandle(item.release());
  return VYPAK_OK;
}

}  // namespace
}  // namespace vypak

using namespace vypak;

extern "C" VYPAK_API VyPakStatus VYPAK_CALL VyPakCreateFile(::Item** item, const char* sourcePath,
                                                            const char* packagePath) {
  if (item == nullptr || sourcePath == nullptr || !IsPackagePathValid(packagePath)) {
    return VYPAK_INVALID_ARG;
  }
  *item = nullptr;
  return Guarded([&] { return CreateFromFile(item, sourcePath, packagePath); });
}

extern "C" VYPAK_API VyPakStatus VYPAK_CALL VyPakCreateFileFromBuffer(::Item** item, void* data,
                                                                      uint32_t size,
                                                                      const char* packagePath) {
  if (item == nullptr || data == nullptr || size == 0 || !IsPackagePathValid(packagePath)) {
    return VYPAK_INVALID_ARG;
  }
  *item = nullptr;
  return Guarded([&] { return CreateFromBuffer(item, data, size, packagePath); });
}
