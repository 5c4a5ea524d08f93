// The field table's arrays: std::vector over the platform's large-array
// memory.
//
// A table of a million fields has arrays of tens of MiB; the platform layer
// starts those on a 2 MiB boundary and offers them to huge pages where the
// system has them, so that a lookup rarely misses the TLB and filling an
// array takes few page faults.  Elements
// made without arguments are default-initialised, not zeroed: a new index
// or a sort's scratch array is written before it is read, and clearing it
// at allocation would touch every page once more.
#pragma once

#include <cstddef>
#include <new>
#include <utility>
#include <vector>

#include "platform/memory.h"

namespace vypak {
namespace detail {

template <typename T>
struct ArrayAllocator {
  using value_type = T;
  ArrayAllocator() = default;
  template <typename U>
  ArrayAllocator(const ArrayAllocator<U>&) noexcept {}
  T* allocate(size_t n) { return static_cast<T*>(AllocateArray(n * sizeof(T))); }
  template <typename U>
  void construct(U* p) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);  // GCOVR_EXCL_BR_LINE: the null check the compiler adds to a placement new
  }
  void deallocate(T* p, size_t n) noexcept { FreeArray(p, n * sizeof(T)); }
  friend bool operator==(const ArrayAllocator&, const ArrayAllocator&) { return true; }
};

template <typename T>
using LargeArray = std::vector<T, ArrayAllocator<T>>;

}  // namespace detail
}  // namespace vypak
