// Making a save atomic: the rollback copy of a package's old header and
// field area, found, written and written back through the file layer (its
// layout is in format/rollback.h).
#pragma once

#include <cstdint>

#include "format/package_header.h"
#include "format/rollback.h"
#include "platform/file.h"
#include "vypak.h"

namespace vypak {

// A rollback copy found at the end of a package.
struct RollbackCopy {
  RollbackTrailer trailer;
  PackageHeader header;  // the committed header, plain
};

enum class RollbackSearch : uint8_t { kNone, kFound, kReadFailed };

// Looks for the copy of a save that did not finish at the end of `file`, a
// package of `fileSize` bytes whose raw file area holds `rawSize` bytes.
// The file's position is left undefined.
RollbackSearch FindRollback(File& file, uint64_t fileSize, uint32_t rawSize, RollbackCopy* copy);

// Writes the copy back over the package, then cuts it off, each step made
// durable before the next.  `buffer` of `size` bytes carries the bytes.
VyPakStatus RollBack(File& file, const RollbackCopy& copy, uint8_t* buffer, uint32_t size);

// Appends a copy of the committed header `current` (plain) and its field
// area, which starts at `fieldArea`, at `copyOffset` in a file of `fileSize`
// bytes, then the trailer, each made durable before the next.  `*copied` is
// false when the field area cannot be read whole: there is then no
// committed field area to keep, and nothing is left appended.
VyPakStatus WriteRollbackCopy(File& file, const PackageHeader& current, uint64_t fieldArea,
                              uint64_t fileSize, uint64_t copyOffset, uint8_t* buffer,
                              uint32_t size, bool* copied);

}  // namespace vypak
