// The cache of freed large arrays: which block serves which request, and the
// bounds on what it keeps.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/array_cache.h"

namespace vypak {
namespace {

constexpr size_t kMiB = size_t{1} << 20;

// Distinct addresses that are never dereferenced.
void* Block(uintptr_t n) { return reinterpret_cast<void*>(n * 4096); }

TEST(ArrayCache, BlockSizesRoundUpToAnEighthOfThePowerOfTwoBelow) {
  const struct {
    size_t bytes, block;
  } cases[] = {
      {1, 1},
      {7, 7},
      {8, 8},
      {9, 9},
      {17, 18},
      {kMiB, kMiB},
      {kMiB + 1, kMiB + kMiB / 8},
      {96'000'000, 96 * kMiB},  // steps of 8 MiB above 64 MiB
      {SIZE_MAX, SIZE_MAX},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ArrayCache::BlockSize(c.bytes), c.block) << c.bytes;
    EXPECT_GE(ArrayCache::BlockSize(c.bytes), c.bytes) << c.bytes;
  }
}

TEST(ArrayCache, GivesTheSmallestKeptBlockThatFitsAndIsAtMostTwiceTheSize) {
  ArrayCache cache;
  void* out[ArrayCache::kMaxBlocks + 1];
  size_t sizes[ArrayCache::kMaxBlocks + 1];
  ASSERT_EQ(cache.Keep(Block(1), 8 * kMiB, out, sizes), 0u);
  ASSERT_EQ(cache.Keep(Block(2), 3 * kMiB, out, sizes), 0u);
  ASSERT_EQ(cache.Keep(Block(3), 4 * kMiB, out, sizes), 0u);
  size_t size = 0;
  EXPECT_EQ(cache.Take(9 * kMiB, &size), nullptr);      // none large enough
  EXPECT_EQ(cache.Take(kMiB, &size), nullptr);          // all more than twice the size
  EXPECT_EQ(cache.Take(3 * kMiB + 1, &size), Block(3));  // 4 MiB; 8 MiB is over twice
  EXPECT_EQ(size, 4 * kMiB);
  EXPECT_EQ(cache.Take(4 * kMiB + 1, &size), Block(1));  // 8 MiB, within twice 4.5 MiB
  EXPECT_EQ(cache.Take(3 * kMiB, &size), Block(2));
  EXPECT_EQ(cache.Take(3 * kMiB, &size), nullptr);  // each block is given once
}

TEST(ArrayCache, KeepsAtMostItsBoundsGivingUpTheOldestBlocks) {
  ArrayCache cache;
  void* out[ArrayCache::kMaxBlocks + 1];
  size_t sizes[ArrayCache::kMaxBlocks + 1];
  // More blocks than it keeps: each one beyond gives up the oldest.
  for (uintptr_t i = 1; i <= ArrayCache::kMaxBlocks; ++i) {
    ASSERT_EQ(cache.Keep(Block(i), kMiB, out, sizes), 0u);
  }
  ASSERT_EQ(cache.Keep(Block(100), kMiB, out, sizes), 1u);
  EXPECT_EQ(out[0], Block(1));
  EXPECT_EQ(sizes[0], kMiB);
  // A block that would pass the byte bound gives up as many as needed:
  // three of 1 MiB stay beside it.
  const size_t large = ArrayCache::kMaxBytes - 3 * kMiB;
  ASSERT_EQ(cache.Keep(Block(200), large, out, sizes), 5u);
  EXPECT_EQ(out[0], Block(2));
  EXPECT_EQ(out[4], Block(6));
  // One larger than the byte bound is not kept.
  ASSERT_EQ(cache.Keep(Block(300), ArrayCache::kMaxBytes + 1, out, sizes), 1u);
  EXPECT_EQ(out[0], Block(300));
  // What is kept comes back whole.
  void* all[ArrayCache::kMaxBlocks];
  size_t allSizes[ArrayCache::kMaxBlocks];
  ASSERT_EQ(cache.TakeAll(all, allSizes), 4u);
  EXPECT_EQ(all[0], Block(7));
  EXPECT_EQ(all[3], Block(200));
  EXPECT_EQ(allSizes[3], large);
  EXPECT_EQ(cache.TakeAll(all, allSizes), 0u);
}

}  // namespace
}  // namespace vypak
