// The one place where C++ failures become status codes.
#pragma once

#include <new>

#include "vypak.h"

namespace vypak {

// Runs an export's body; nothing but a status leaves it.  The library throws
// only for lack of memory (std::bad_alloc, or std::length_error from a
// container asked for more than it can hold), so any exception is
// VYPAK_OUT_OF_MEMORY.
template <typename Body>
VyPakStatus Guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return VYPAK_OUT_OF_MEMORY;
  }
}

}  // namespace vypak
