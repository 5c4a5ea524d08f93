/*
 * Locates the package, checks its extent, and only then loops: each piece is read at its own
 * offset, complemented in place and handed to the sink before the next read. One buffer serves all
 * pieces, so a sink must copy what it wants to keep. One outcome gathers the sizes on the way, and
 * Failed adds the error to it, so an early return keeps what was learned before.
 */
#include "reading/raw_stream.h"

#include <algorithm>
#include <vector>

#include "format/complement.h"
#include "format/layout.h"
#include "scan/byte_source.h"
#include "scan/package_scan.h"

namespace vypak::cli {
namespace {

RawStreamOutcome Failed(RawStreamOutcome outcome, RawStreamError error,
                        IoResult reason = IoResult::kOk) {
  outcome.error = error;
  outcome.reason = reason;
  return outcome;
}

}  // namespace

RawStreamOutcome StreamRawFile(const char* path,
                               const std::function<bool(const uint8_t*, size_t)>& sink) {
  RawStreamOutcome outcome;
  File package;
  if (const IoResult r = package.Open(path, OpenMode::kReadSequential); r != IoResult::kOk) {
    return Failed(outcome, RawStreamError::kOpen, r);
  }
  // The header as every reader takes it; a failed read, also of a save's
  // trailer or copy, is a failed read.
  FileSource source(package);
  PackageLayout layout;
  bool isPackage = false;
  if (const IoResult r = LocatePackage(source, &layout, &isPackage); r != IoResult::kOk) {
    return Failed(outcome, RawStreamError::kRead, r);
  }
  if (!isPackage) return Failed(outcome, RawStreamError::kNoHeader);
  outcome.rawSize = layout.stored.rawSize;
  if (!layout.RawFileWhole()) {
    outcome.available = layout.fileSize - kHeaderSize;
    return Failed(outcome, RawStreamError::kRawFileCut);
  }

  // An empty raw file gives an empty buffer and no loop: the sink is never called, and the outcome
  // is kNone.
  std::vector<uint8_t> buffer(std::min<size_t>(kRawStreamPiece, outcome.rawSize));
  for (uint32_t done = 0; done < outcome.rawSize;) {
    const auto want =
        static_cast<uint32_t>(std::min<size_t>(outcome.rawSize - done, buffer.size()));
    uint32_t got = 0;
    if (const IoResult r = source.ReadAt(kHeaderSize + done, buffer.data(), want, &got);
        r != IoResult::kOk) {
      return Failed(outcome, RawStreamError::kRead, r);
    }
    // The bytes of the short piece count in `available` but do not reach the sink.
    if (got < want) {  // the package shrank meanwhile
      outcome.available = uint64_t{done} + got;
      return Failed(outcome, RawStreamError::kRawFileCut);
    }
    ComplementBytes(buffer.data(), want);
    if (!sink(buffer.data(), want)) return Failed(outcome, RawStreamError::kStopped);
    done += want;
  }
  return outcome;
}

}  // namespace vypak::cli
