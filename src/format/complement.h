// The transform applied to every byte stored in a package.
#pragma once

#include <cstddef>

namespace vypak {

// Replaces every byte of [data, data + size) by its bitwise complement, in
// place.  Applying it twice restores the range.
void ComplementBytes(void* data, size_t size);

}  // namespace vypak
