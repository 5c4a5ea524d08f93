// Large arrays on Windows: blocks of 256 KiB and more come from the
// system's virtual memory directly, so that the heap neither copies nor
// splits them, and are kept for reuse when freed (a heap gives blocks of
// this size back to the system when they are freed, and fresh pages cost a
// fault each when first touched).  (Large pages need a privilege that a
// library cannot count on.)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <new>

#include "platform/array_cache.h"
#include "platform/memory.h"

namespace vypak {
namespace {

constexpr size_t kLarge = size_t{256} << 10;

void FreeBlocks(void* const* blocks, size_t count) {
  for (size_t i = 0; i < count; ++i) VirtualFree(blocks[i], 0, MEM_RELEASE);
}

// The kept blocks go back to the system when the DLL is unloaded.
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
  // Committed pages cost nothing until touched, so the rounding up is free.
  void* array =
      VirtualAlloc(nullptr, ArrayCache::BlockSize(bytes), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (array == nullptr) throw std::bad_alloc();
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
  FreeBlocks(given, kept.cache.Keep(array, ArrayCache::BlockSize(bytes), given, sizes));
}

}  // namespace vypak
