// Large arrays on POSIX systems: offered to transparent huge pages on Linux,
// and kept for reuse when freed.
#include <algorithm>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "platform/array_cache.h"
#include "platform/memory.h"

namespace vypak {
namespace {

constexpr size_t kLarge = size_t{1} << 20;
constexpr std::align_val_t kAlignment{size_t{2} << 20};  // a huge page

void FreeBlocks(void* const* blocks, size_t count) {
  for (size_t i = 0; i < count; ++i) ::operator delete(blocks[i], kAlignment);
}

// The kept blocks go back to the system when the library is unloaded.
struct KeptArrays {
  ArrayCache cache;
  ~KeptArrays() {
    void* blocks[ArrayCache::kMaxBlocks];
    size_t sizes[ArrayCache::kMaxBlocks];
    FreeBlocks(blocks, cache.TakeAll(blocks, sizes));
  }
};
KeptArrays kept;

}  // namespace

void* AllocateArray(size_t bytes) {
  if (bytes < kLarge) return ::operator new(bytes);
  size_t size = 0;
  if (void* array = kept.cache.Take(bytes, &size)) return array;
  // At least a huge page, which the system may then map with one fault.
  size = std::max(ArrayCache::BlockSize(bytes), static_cast<size_t>(kAlignment));
  void* array = ::operator new(size, kAlignment);
#if defined(MADV_HUGEPAGE)
  // Advice only: the array works the same when the system declines.
  ::madvise(array, size, MADV_HUGEPAGE);
#endif
  return array;
}

void FreeArray(void* array, size_t bytes) noexcept {
  if (bytes < kLarge) {
    ::operator delete(array);
    return;
  }
  // A block taken from the cache may be larger than this size would have
  // asked for; it is kept as the smaller, which it can always serve.
  void* given[ArrayCache::kMaxBlocks + 1];
  size_t sizes[ArrayCache::kMaxBlocks + 1];
  const size_t size = std::max(ArrayCache::BlockSize(bytes), static_cast<size_t>(kAlignment));
  FreeBlocks(given, kept.cache.Keep(array, size, given, sizes));
}

}  // namespace vypak
