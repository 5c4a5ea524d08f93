#pragma once

#include <cstring>

#include "format/layout.h"

namespace vypak {

// A package path must be present and fit the item's path field with its
// terminating zero.
inline bool IsPackagePathValid(const char* path) {
  return path != nullptr && ::strnlen(path, kMaxPath) < kMaxPath;
}

}  // namespace vypak
