// The 16-byte package header, in plain form.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/layout.h"

namespace vypak {

struct PackageHeader {
  uint32_t magic = kPackageMagic;
  uint32_t version = kPackageVersion;
  uint32_t rawSize = 0;
  uint32_t fieldCount = 0;
};

// Plain (not complemented) byte forms.
void EncodeHeader(const PackageHeader& header, uint8_t out[kHeaderSize]);
PackageHeader DecodeHeader(const uint8_t in[kHeaderSize]);

// True when the first 8 plain bytes hold the magic and version 1 or a save's
// mark: a package whose save was cut short is still a package.
bool IsHeaderIdent(const uint8_t* bytes, size_t length);

}  // namespace vypak
