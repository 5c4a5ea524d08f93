// Large arrays on Windows: blocks of 1 MiB and more come from the system's
// virtual memory directly, so that the heap neither copies nor splits them
// and gives them back whole.  (Large pages need a privilege that a library
// cannot count on.)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <new>

#include "platform/memory.h"

namespace vypak {
namespace {
constexpr size_t kLarge = size_t{1} << 20;
}  // namespace

void* AllocateArray(size_t bytes) {
  if (bytes < kLarge) return ::operator new(bytes);
  void* array = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (array == nullptr) throw std::bad_alloc();
  return array;
}

void FreeArray(void* array, size_t bytes) noexcept {
  if (bytes < kLarge) {
    ::operator delete(array);
  } else {
    VirtualFree(array, 0, MEM_RELEASE);
  }
}

}  // namespace vypak
