/*
 * Routes the program's global new and delete through Take and Give, so that a test can count
 * allocations and make a chosen one fail. Arm resets the figures and starts the counting, Disarm
 * freezes them for reading, and unarmed calls just pass on to the C allocator.
 */
#include "alloc_hooks.h"

#include <cstdlib>
#include <new>

#if defined(_WIN32)
#include <malloc.h>
#endif

namespace vypak::alloc {
namespace {

// Single-threaded tests only; plain variables keep the hooks free of
// allocations of their own.
bool armed = false;
bool persistentFault = false;
long failAt = 0;
long count = 0;
long live = 0;
bool failed = false;
std::size_t largest = 0;

// Returns null on a refusal or when memory runs out; the throwing forms of new turn that into
// bad_alloc. An alignment of 0 asks for plain malloc.
void* Take(std::size_t size, std::size_t alignment) {
  if (armed) {
    ++count;
    if (size > largest) largest = size;
    // With failAt 3, a one-off fault refuses request 3 alone, and a persistent one refuses 3, 4
    // and on.
    if (failAt != 0 && (count == failAt || (persistentFault && count > failAt))) {
      failed = true;
      return nullptr;
    }
  }
  // new must give a non-null pointer even for 0 bytes, while malloc(0) may give null, which would
  // read as a failure.
  if (size == 0) size = 1;
  void* p;
#if defined(_WIN32)
  p = alignment ? _aligned_malloc(size, alignment) : std::malloc(size);
#else
  // The size is rounded up to a multiple of the alignment, as aligned_alloc expects: 20 bytes at
  // 16 become 32.
  p = alignment ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                : std::malloc(size);
#endif
  if (p && armed) ++live;
  return p;
}

// `aligned` must match how Take got the block, as Windows frees aligned blocks with their own
// call.
void Give(void* p, bool aligned) {
  if (!p) return;
  if (armed) --live;
#if defined(_WIN32)
  if (aligned) {
    _aligned_free(p);
    return;
  }
#else
  (void)aligned;
#endif
  std::free(p);
}

}  // namespace

void Arm(long failNth, bool persistent) {
  armed = true;
  persistentFault = persistent;
  failAt = failNth;
  count = 0;
  live = 0;
  failed = false;
  largest = 0;
}

void Disarm() { armed = false; }
long Allocations() { return count; }
bool Failed() { return failed; }
long LiveBlocks() { return live; }
std::size_t LargestRequest() { return largest; }

}  // namespace vypak::alloc

using vypak::alloc::Give;
using vypak::alloc::Take;

void* operator new(std::size_t size) {
  if (void* p = Take(size, 0)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = Take(size, 0)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Take(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Take(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) {
  if (void* p = Take(size, static_cast<std::size_t>(a))) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t a) {
  if (void* p = Take(size, static_cast<std::size_t>(a))) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { Give(p, false); }
void operator delete[](void* p) noexcept { Give(p, false); }
void operator delete(void* p, std::size_t) noexcept { Give(p, false); }
void operator delete[](void* p, std::size_t) noexcept { Give(p, false); }
void operator delete(void* p, std::align_val_t) noexcept { Give(p, true); }
void operator delete[](void* p, std::align_val_t) noexcept { Give(p, true); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { Give(p, true); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { Give(p, true); }
