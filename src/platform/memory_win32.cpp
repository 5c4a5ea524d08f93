// Large arrays on Windows: plain heap blocks (large pages there need a
// privilege that a library cannot count on).
#include <new>

#include "platform/memory.h"

namespace vypak {

void* AllocateArray(size_t bytes) { return ::operator new(bytes); }
void FreeArray(void* array, size_t) noexcept { ::operator delete(array); }

}  // namespace vypak
