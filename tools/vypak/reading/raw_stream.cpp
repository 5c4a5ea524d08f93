/*
 * Hands the raw file area of a package to a callback, one buffer at a time. The header is read and
 * identified first, its raw size is checked against the file's size, and only then does the copy
 * loop start. No seek stands between these steps, so the loop depends on the position the header
 * read leaves behind.
 */
#include "reading/raw_stream.h"

#include <algorithm>
#include <vector>

#include "format/complement.h"
#include "format/layout.h"
#include "format/package_header.h"
#include "reading/file_read.h"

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
  uint8_t header[kHeaderSize];
  uint32_t got = 0;
  if (const IoResult r = ReadPlainHeader(package, header, &got); r != IoResult::kOk) {
    return Failed(outcome, RawStreamError::kRead, r);
  }
  if (got < sizeof header || !IsHeaderIdent(header, got)) {
    return Failed(outcome, RawStreamError::kNoHeader);
  }
  outcome.rawSize = DecodeHeader(header).rawSize;
  uint64_t size = 0;
  if (const IoResult r = package.Size(&size); r != IoResult::kOk) {
    return Failed(outcome, RawStreamError::kRead, r);
  }
  // The sum is taken in 64 bits, because a raw size near 4 GiB plus the header would wrap in 32.
  if (size < kHeaderSize + uint64_t{outcome.rawSize}) {
    outcome.available = size - kHeaderSize;
    return Failed(outcome, RawStreamError::kRawFileCut);
  }

  // A raw size of 2,500,000 gives pieces of 1,048,576, 1,048,576 and 402,848 bytes; a size of 0
  // gives an empty buffer and no call of the sink.
  std::vector<uint8_t> buffer(std::min<size_t>(kRawStreamPiece, outcome.rawSize));
  uint32_t remaining = outcome.rawSize;
  while (remaining > 0) {
    const auto want = static_cast<uint32_t>(std::min<size_t>(remaining, buffer.size()));
    if (const IoResult r = ReadUpTo(package, buffer.data(), want, &got); r != IoResult::kOk) {
      return Failed(outcome, RawStreamError::kRead, r);
    }
    if (got < want) {  // the package shrank meanwhile
      outcome.available = outcome.rawSize - remaining + got;
      return Failed(outcome, RawStreamError::kRawFileCut);
    }
    // The buffer is complemented in place and refilled on the next round, so a sink that needs the
    // bytes later must copy them.
    ComplementBytes(buffer.data(), want);
    if (!sink(buffer.data(), want)) return Failed(outcome, RawStreamError::kStopped);
    remaining -= want;
  }
  return outcome;
}

}  // namespace vypak::cli
