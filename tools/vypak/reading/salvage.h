// Restoring the raw file of a package that may no longer open: only the
// header (with, after a save cut short, that save's trailer) and the raw
// file area are read, whatever the field area holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/file.h"

namespace vypak::cli {

enum class SalvageError : uint8_t {
  kNone,
  kOpenPackage,        // the package cannot be opened (see `reason`)
  kReadPackage,        // a read of the package failed
  kNoHeader,           // not a package by its header, or 16 bytes or less
  kRawFileCut,         // the package ends inside its raw file area
  kOpenDestination,    // the destination cannot be created (see `reason`)
  kSameFile,           // the destination is the package itself
  kWriteDestination,   // a write to the destination failed (see `reason`)
  kStopped,            // `keepGoing` answered false
};

struct SalvageOutcome {
  SalvageError error = SalvageError::kNone;
  IoResult reason = IoResult::kOk;  // the file layer's reason, where one applies
  uint32_t rawSize = 0;             // from the header, once it has been read
  uint64_t available = 0;           // raw file bytes present, for kRawFileCut
};

// Copies the raw file of the package at `packagePath` to `destinationPath`,
// complemented back to its own form, and cuts an existing, longer
// destination to the raw file's size.  The package is only read, so a
// read-only package can be salvaged too.  Nothing is written when the
// header is missing, the raw file area is incomplete or the destination is
// the package; a destination written in part before a failure stays.
// `keepGoing`, if given, is asked between pieces of the copy whether to go
// on; `copied`, if given, is passed each piece once it is written (for a
// digest of what was copied); both files are closed when the call returns.
SalvageOutcome SalvageRawFile(const char* packagePath, const char* destinationPath,
                              bool (*keepGoing)() = nullptr,
                              const std::function<void(const uint8_t*, size_t)>& copied = {});

}  // namespace vypak::cli
