// Reading a package's raw file piece by piece, without write access and
// without holding it in memory: for digests and for restoring to a pipe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/file.h"

namespace vypak::cli {

enum class RawStreamError : uint8_t {
  kNone,
  kOpen,        // the package cannot be opened for reading (see `reason`)
  kRead,        // a read failed (see `reason`)
  kNoHeader,    // no package header: not a package
  kRawFileCut,  // the package ends inside its raw file area
  kStopped,     // the sink answered false
};

struct RawStreamOutcome {
  RawStreamError error = RawStreamError::kNone;
  IoResult reason = IoResult::kOk;
  uint32_t rawSize = 0;    // from the header, once it has been read
  uint64_t available = 0;  // raw file bytes present, for kRawFileCut
};

// The size of the pieces passed to a sink.
inline constexpr size_t kRawStreamPiece = size_t{1} << 20;

// Reads the header of the package at `path`, checks that the whole raw file
// area is there, then passes the raw file, complemented back to its own
// form, to `sink` in order, in pieces of at most kRawStreamPiece bytes.
// `sink` returns false to stop.  Nothing reaches `sink` when the header is
// missing or the raw file area is short; a package that shrinks meanwhile
// gives kRawFileCut after the pieces read before.
RawStreamOutcome StreamRawFile(const char* path,
                               const std::function<bool(const uint8_t*, size_t)>& sink);

}  // namespace vypak::cli
