// The platform's memory for large arrays.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <new>

#include "platform/memory.h"

namespace vypak {
namespace {

// Sizes no memory can hold, among them those whose rounding up to whole
// 2 MiB pages passes SIZE_MAX: refused, never a smaller array.  (Sizes that
// do not wrap are left out: a sanitizer's allocator aborts on them.)
TEST(ArrayMemory, SizesPastTheAddressSpaceAreRefused) {
  constexpr size_t kPage = size_t{2} << 20;
  const size_t sizes[] = {SIZE_MAX, SIZE_MAX - 1, SIZE_MAX - kPage + 2};
  for (const size_t bytes : sizes) {
    EXPECT_THROW(AllocateArray(bytes), std::bad_alloc) << bytes;
  }
}

}  // namespace
}  // namespace vypak
