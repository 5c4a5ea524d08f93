// Restoring the packaged file to a path or into the caller's memory.
#include <cstdint>

#include "api/boundary.h"
#include "api/buffer.h"
#include "api/file_io.h"
#include "api/status.h"
#include "format/complement.h"
#include "format/layout.h"
#include "item/item.h"
#include "platform/file.h"

namespace vypak {
namespace {

// Opens the item's package at the start of its raw file area.
VyPakStatus OpenRawFileArea(const Item& item, File& package) {
  if (package.Open(item.path, OpenMode::kReadSequential) != IoResult::kOk) return VYPAK_FILE_ERROR;
  if (package.Seek(kHeaderSize, SeekOrigin::kBegin) != IoResult::kOk) return VYPAK_INVALID_PACKAGE;
  return VYPAK_OK;
}

VyPakStatus Unpackage(const Item& item, const char* destinationPath) {
  ScratchBuffer buffer(kCopyBufferSize);
  File package;
  if (VyPakStatus s = OpenRawFileArea(item, package); s != VYPAK_OK) return s;
  File destination;
  if (const IoResult r = destination.Open(destinationPath, OpenMode::kCreate);
      r != IoResult::kOk) {
    return MapOpenFailure(r, VYPAK_FILE_ERROR);
  }
  // Writing the raw file over the package would destroy its header; nothing
  // has been written yet.
  if (SameFile(package, destination)) return VYPAK_INVALID_ARG;

  const uint32_t rawSize = item.header->rawSize;
  // A package that ends inside its raw file area is damaged.
  if (VyPakStatus s =
          CopyComplemented(package, destination, rawSize, buffer.data(), VYPAK_INVALID_PACKAGE);
      s != VYPAK_OK) {
    return s;
  }
  // The create mode does not truncate: cut an older, longer file so that the
  // destination equals the packaged file.
  uint64_t size = 0;
  if (destination.Size(&size) != IoResult::kOk) return VYPAK_ACCESS_ERROR;
  if (size > rawSize) {
    if (const IoResult r = destination.Truncate(rawSize); r != IoResult::kOk) {
      return MapWriteFailure(r);
    }
  }
  return MakeDurable(destination, destinationPath);
}

VyPakStatus GetRawFile(const Item& item, void* buffer, uint32_t* length) {
  const uint32_t rawSize = item.header->rawSize;
  if (*length < rawSize) {
    *length = rawSize;
    return VYPAK_BUFFER_TOO_SMALL;
  }
  if (buffer == nullptr) return VYPAK_INVALID_ARG;
  File package;
  if (VyPakStatus s = OpenRawFileArea(item, package); s != VYPAK_OK) return s;
  uint64_t got = 0;
  if (ReadUpTo(package, buffer, *length, &got) != IoResult::kOk) return VYPAK_FILE_ERROR;
  ComplementBytes(buffer, static_cast<size_t>(got));
  // Bytes beyond the raw file are best effort; the raw file itself must be
  // whole.
  return got < rawSize ? VYPAK_INVALID_PACKAGE : VYPAK_OK;
}

}  // namespace
}  // namespace vypak

using namespace vypak;

extern "C" VYPAK_API VyPakStatus VYPAK_CALL VyPakUnpackageItem(::Item* item,
                                                               const char* destinationPath) {
  if (item == nullptr || destinationPath == nullptr) return VYPAK_INVALID_ARG;
  return Guarded([&] { return Unpackage(*FromHandle(item), destinationPath); });
}

extern "C" VYPAK_API VyPakStatus VYPAK_CALL VyPakGetRawFileHere(::Item* item, void* buffer,
                                                                uint32_t* length) {
  if (item == nullptr || length == nullptr) return VYPAK_INVALID_ARG;
  return Guarded([&] { return GetRawFile(*FromHandle(item), buffer, length); });
}
