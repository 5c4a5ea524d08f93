#include "reading/salvage.h"

#include <algorithm>
#include <vector>

#include "format/complement.h"
#include "format/layout.h"
#include "scan/byte_source.h"
#include "scan/file_helpers.h"
#include "scan/package_scan.h"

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

}  // namespace

SalvageOutcome SalvageRawFile(const char* packagePath, const char* destinationPath,
                              bool (*keepGoing)(),
                              const std::function<void(const uint8_t*, size_t)>& copied) {
  File package;
  if (const IoResult r = package.Open(packagePath, OpenMode::kReadSequential); r != IoResult::kOk) {
    return Failed(SalvageError::kOpenPackage, r);
  }
  // The header by the rules every reader follows: one that holds a save's
  // mark is a package's too, and its raw file lies in place all the same.
  // A failed read, also of a save's trailer or copy, is a failed read.
  FileSource source(package);
  PackageLayout layout;
  bool isPackage = false;
  if (const IoResult r = LocatePackage(source, &layout, &isPackage); r != IoResult::kOk) {
    return Failed(SalvageError::kReadPackage, r);
  }
  if (!isPackage) return Failed(SalvageError::kNoHeader);
  const uint32_t rawSize = layout.stored.rawSize;

  // Check that the whole raw file is there before anything is written.
  SalvageOutcome outcome;
  outcome.rawSize = rawSize;
  if (!layout.RawFileWhole()) {
    outcome.error = SalvageError::kRawFileCut;
    outcome.available = layout.fileSize - kHeaderSize;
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

  std::vector<uint8_t> buffer(std::min(rawSize, kCopyPiece));
  for (uint32_t done = 0; done < rawSize;) {
    if (keepGoing != nullptr && !keepGoing()) {
      outcome.error = SalvageError::kStopped;
      return outcome;
    }
    const uint32_t want = std::min(rawSize - done, kCopyPiece);
    uint32_t got = 0;
    if (const IoResult r = source.ReadAt(kHeaderSize + done, buffer.data(), want, &got);
        r != IoResult::kOk) {
      outcome.error = SalvageError::kReadPackage;
      outcome.reason = r;
      return outcome;
    }
    if (got < want) {  // the package shrank meanwhile
      outcome.error = SalvageError::kRawFileCut;
      outcome.available = uint64_t{done} + got;
      return outcome;
    }
    ComplementBytes(buffer.data(), want);
    if (const IoResult r = WriteAll(destination, buffer.data(), want); r != IoResult::kOk) {
      outcome.error = SalvageError::kWriteDestination;
      outcome.reason = r;
      return outcome;
    }
    if (copied) copied(buffer.data(), want);
    // The output is flushed once complete; its writing to the device starts
    // now, beside the copy, rather than all at the flush.
    destination.StartWriteback(done, want);
    done += want;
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
