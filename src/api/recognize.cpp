// Recognising package headers and package files.
#include "api/recognize.h"

#include <cstdint>

#include "api/boundary.h"
#include "api/file_io.h"
#include "api/status.h"
#include "format/complement.h"
#include "format/layout.h"
#include "format/package_header.h"
#include "platform/file.h"

namespace vypak {

// Checks the size first, then the identifying bytes at the start. The fields are not read, so
// VYPAK_OK does not mean that they are whole.
VyPakStatus CheckPackageFile(const char* path) {
  File file;
  if (const IoResult r = file.Open(path, OpenMode::kCheck); r != IoResult::kOk) {
    return MapOpenFailure(r, VYPAK_OPEN_ERROR);
  }
  // The true 64-bit size: a file of 4 GiB + 1 byte is not a short one.
  uint64_t size = 0;
  if (file.Size(&size) != IoResult::kOk) return VYPAK_ACCESS_ERROR;
  // A file of exactly kHeaderSize bytes is refused too: at least one byte must follow the header.
  if (size <= kHeaderSize) return VYPAK_INVALID_PACKAGE;
  uint8_t ident[kHeaderIdentSize];
  uint64_t got = 0;
  // A failed read counts as no package here, while a failed size query above is an access error.
  if (ReadUpTo(file, ident, sizeof ident, &got) != IoResult::kOk || got < sizeof ident) {
    return VYPAK_INVALID_PACKAGE;
  }
  ComplementBytes(ident, sizeof ident);
  return IsHeaderIdent(ident, sizeof ident) ? VYPAK_OK : VYPAK_INVALID_PACKAGE;
}

}  // namespace vypak

using namespace vypak;

extern "C" VYPAK_API VyPakStatus VYPAK_CALL VyPakIsVydepotHeaderBuffer(const void* buffer,
                                                                       uint32_t length) {
  // The bytes are compared as given, so the caller passes the header in plain form, not
  // complemented as in a file.
  return IsHeaderIdent(static_cast<const uint8_t*>(buffer), length) ? VYPAK_OK : 1;
}

extern "C" VYPAK_API VyPakStatus VYPAK_CALL VyPakIsVydepotFile(const char* path) {
  if (path == nullptr) return VYPAK_INVALID_ARG;
  return Guarded([&] { return CheckPackageFile(path); });
}
