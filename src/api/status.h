// How file-layer failures become status codes.
#pragma once

#include "platform/file.h"
#include "vypak.h"

namespace vypak {

// Access denied gives VYPAK_ACCESS_ERROR; every other reason gives
// `otherwise`.
inline VyPakStatus MapOpenFailure(IoResult reason, VyPakStatus otherwise) {
  return reason == IoResult::kAccessDenied ? VYPAK_ACCESS_ERROR : otherwise;
}

// A failed or short write: lack of space gives VYPAK_DISK_FULL, anything
// else (access refused, a short write without a reason) VYPAK_ACCESS_ERROR.
inline VyPakStatus MapWriteFailure(IoResult reason) {
  return reason == IoResult::kNoSpace ? VYPAK_DISK_FULL : VYPAK_ACCESS_ERROR;
}

}  // namespace vypak
