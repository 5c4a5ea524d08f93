/*
 * Converts the package header between its struct and four consecutive little-endian 32-bit words,
 * passing values through unchecked; only IsHeaderIdent judges what the bytes say.
 */
#include "format/package_header.h"

#include "format/little_endian.h"

namespace vypak {

void EncodeHeader(const PackageHeader& header, uint8_t out[kHeaderSize]) {
  StoreLE32(out + 0, header.magic);
  StoreLE32(out + 4, header.version);
  StoreLE32(out + 8, header.rawSize);
  StoreLE32(out + 12, header.fieldCount);
}

PackageHeader DecodeHeader(const uint8_t in[kHeaderSize]) {
  PackageHeader header;
  header.magic = LoadLE32(in + 0);
  header.version = LoadLE32(in + 4);
  header.rawSize = LoadLE32(in + 8);
  header.fieldCount = LoadLE32(in + 12);
  return header;
}

bool IsHeaderIdent(const uint8_t* bytes, size_t length) {
  if (bytes == nullptr || length < kHeaderIdentSize) return false;
  // This reads bytes 4 to 7, so the length test has to come first.
  const uint32_t version = LoadLE32(bytes + 4);
  return LoadLE32(bytes) == kPackageMagic && (version == kPackageVersion || IsSaveMark(version));
}

}  // namespace vypak
