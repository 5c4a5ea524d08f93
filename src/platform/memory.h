// Memory for the library's large arrays, where the system can help.
#pragma once

#include <cstddef>

namespace vypak {

// Arrays of 1 MiB and more (256 KiB on Windows) come from the system's
// virtual memory; on Linux they start on a 2 MiB boundary and are offered to
// transparent huge pages, so that lookups in a large table rarely miss the
// TLB and filling it takes few page faults.  When freed, a few of them are
// kept, within a fixed bound, for the next array of about their size:
// reopening a large package then fills memory that is already mapped.
// Smaller arrays come from the heap.  Throws std::bad_alloc.  Free with
// FreeArray and the same size.
void* AllocateArray(size_t bytes);
void FreeArray(void* array, size_t bytes) noexcept;

}  // namespace vypak
