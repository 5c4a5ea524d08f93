// Memory for the library's large arrays, where the system can help.
#pragma once

#include <cstddef>

namespace vypak {

// Arrays of 2 MiB and more start on a 2 MiB boundary and, where the system
// has transparent huge pages, are offered to them: lookups in a large table
// then rarely miss the TLB, and filling it takes few page faults.  Throws
// std::bad_alloc.  Free with FreeArray and the same size.
void* AllocateArray(size_t bytes);
void FreeArray(void* array, size_t bytes) noexcept;

}  // namespace vypak
