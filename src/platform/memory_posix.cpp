// Large arrays on POSIX systems: offered to transparent huge pages on Linux.
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "platform/memory.h"

namespace vypak {

#if defined(MADV_HUGEPAGE)
namespace {
constexpr size_t kHugePage = size_t{2} << 20;

// A large array takes whole huge pages: its last, partial one would
// otherwise be filled a small page at a time, hundreds of page faults for
// an array of tens of MiB.
size_t WholePages(size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }
}  // namespace

void* AllocateArray(size_t bytes) {
  if (bytes < kHugePage) return ::operator new(bytes);
  if (WholePages(bytes) < bytes) throw std::bad_alloc();
  void* array = ::operator new(WholePages(bytes), std::align_val_t{kHugePage});
  // Advice only: the array works the same when the system declines.
  ::madvise(array, WholePages(bytes), MADV_HUGEPAGE);
  return array;
}

void FreeArray(void* array, size_t bytes) noexcept {
  if (bytes < kHugePage) {
    ::operator delete(array);
  } else {
    ::operator delete(array, std::align_val_t{kHugePage});
  }
}
#else
void* AllocateArray(size_t bytes) { return ::operator new(bytes); }
void FreeArray(void* array, size_t) noexcept { ::operator delete(array); }
#endif

}  // namespace vypak
