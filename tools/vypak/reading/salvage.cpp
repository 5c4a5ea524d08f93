#include "reading/salvage.h"

#include <algorithm>
#include <vector>

#include "format/complement.h"
#include "format/layout.h"
#include "format/package_header.h"
#include "reading/file_read.h"

namespace vypak::cli {
namespace {

// Large pieces: each costs a read and a write call, and the device takes
// few large writes faster than many small ones.
constexpr uint32_t kCopyPiece = uint32_t{1} << 20;

SalvageOutcome Failed(SalvageError error, IoResult reason = IoResult::kOk) {
  SalvageOutcome outcome;
  outcome.error = error;
  outcome.reason = reason;
  return outcome;
}

// Writes all `size` bytes; a write that stops early without a reason counts
// as lack of space when nothing was written, as another failure otherwise.
IoResult WriteAll(File& file, const uint8_t* buffer, uint32_t size) {
  uint32_t done = 0;
  while (done < size) {
    uint32_t n = 0;
    if (const IoResult r = file.Write(buffer + done, size - done, &n); r != IoResult::kOk) return r;
    if (n == 0) return done == 0 ? IoResult::kNoSpace : IoResult::kOther;
    done += n;
  }
  return IoResult::kOk;
}

}  // namespace

SalvageOutcome SalvageRawFile(const char* packagePath, const char* destinationPath,
                              bool (*keepGoing)()) {
  File package;
  if (const IoResult r = package.Open(packagePath, OpenMode::kReadSequential); r != IoResult::kOk) {
    return Failed(SalvageError::kOpenPackage, r);
  }
  uint8_t bytes[kHeaderSize];
  uint32_t got = 0;
  if (const IoResult r = ReadPlainHeader(package, bytes, &got); r != IoResult::kOk) {
    return Failed(SalvageError::kReadPackage, r);
  }
  if (got < sizeof bytes || !IsHeaderIdent(bytes, got)) return Failed(SalvageError::kNoHeader);
  const uint32_t rawSize = DecodeHeader(bytes).rawSize;

  // Check that the whole raw file is there before anything is written.
  uint64_t size = 0;
  if (const IoResult r = package.Size(&size); r != IoResult::kOk) {
    return Failed(SalvageError::kReadPackage, r);
  }
  SalvageOutcome outcome;
  outcome.rawSize = rawSize;
  if (size < kHeaderSize + uint64_t{rawSize}) {
    outcome.error = SalvageError::kRawFileCut;
    outcome.available = size - kHeaderSize;
    return outcome;
  }

  File destination;
  if (const IoResult r = destination.Open(destinationPath, OpenMode::kCreate); r != IoResult::kOk) {
    outcome.error = SalvageError::kOpenDestination;
    outcome.reason = r;
    return outcome;
  }
  FileIdentity a, b;
  if (package.Identity(&a) == IoResult::kOk && destination.Identity(&b) == IoResult::kOk &&
      a == b) {
    outcome.error = SalvageError::kSameFile;
    return outcome;
  }

  std::vector<uint8_t> buffer(kCopyPiece);
  uint32_t remaining = rawSize;
  while (remaining > 0) {
    if (keepGoing != nullptr && !keepGoing()) {
      outcome.error = SalvageError::kStopped;
      return outcome;
    }
    const uint32_t want = std::min(remaining, kCopyPiece);
    if (const IoResult r = ReadUpTo(package, buffer.data(), want, &got); r != IoResult::kOk) {
      outcome.error = SalvageError::kReadPackage;
      outcome.reason = r;
      return outcome;
    }
    if (got < want) {  // the package shrank meanwhile
      outcome.error = SalvageError::kRawFileCut;
      outcome.available = rawSize - remaining + got;
      return outcome;
    }
    ComplementBytes(buffer.data(), want);
    if (const IoResult r = WriteAll(destination, buffer.data(), want); r != IoResult::kOk) {
      outcome.error = SalvageError::kWriteDestination;
      outcome.reason = r;
      return outcome;
    }
    // The output is flushed once complete; its writing to the device starts
    // now, beside the copy, rather than all at the flush.
    destination.StartWriteback(uint64_t{rawSize} - remaining, want);
    remaining -= want;
  }
  // The create mode does not truncate: cut an older, longer destination.
  uint64_t written = 0;
  if (const IoResult r = destination.Size(&written); r != IoResult::kOk) {
    outcome.error = SalvageError::kWriteDestination;
    outcome.reason = r;
    return outcome;
  }
  if (written > rawSize) {
    if (const IoResult r = destination.Truncate(rawSize); r != IoResult::kOk) {
      outcome.error = SalvageError::kWriteDestination;
      outcome.reason = r;
      return outcome;
    }
  }
  return outcome;
}

}  // namespace vypak::cli
