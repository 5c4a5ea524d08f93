/*
 * Holds freed blocks in parallel arrays, oldest first, with their count and byte total, all
 * guarded by one mutex. Take removes the closest fit, Keep appends and evicts from the front, and
 * TakeAll empties the cache. Nothing is freed here: blocks given up pass to the caller.
 */
#include "platform/array_cache.h"

namespace vypak {

size_t ArrayCache::BlockSize(size_t bytes) {
  size_t power = 1;
  while (power <= bytes / 2) power *= 2;  // the largest power of two <= bytes
  // For 1000 bytes the power is 512 and the step 64, giving 1024.
  const size_t step = power >= 8 ? power / 8 : 1;
  const size_t rounded = (bytes + step - 1) / step * step;
  // Near the top of size_t the sum above wraps and rounds to too little; the request then stands
  // unrounded.
  return rounded >= bytes ? rounded : bytes;
}

void* ArrayCache::Take(size_t bytes, size_t* size) {
  const size_t wanted = BlockSize(bytes);
  std::lock_guard<std::mutex> lock(mutex_);
  size_t best = count_;
  for (size_t i = 0; i < count_; ++i) {
    // Halving the kept size, unlike doubling wanted, cannot overflow.
    if (sizes_[i] >= wanted && sizes_[i] / 2 <= wanted &&
        (best == count_ || sizes_[i] < sizes_[best])) {
      best = i;
    }
  }
  if (best == count_) return nullptr;
  void* block = blocks_[best];
  *size = sizes_[best];
  bytes_ -= sizes_[best];
  // Closing the gap in order preserves the age order Keep evicts by.
  for (size_t i = best + 1; i < count_; ++i) {
    blocks_[i - 1] = blocks_[i];
    sizes_[i - 1] = sizes_[i];
  }
  --count_;
  return block;
}

size_t ArrayCache::Keep(void* block, size_t size, void* out[kMaxBlocks + 1],
                        size_t outSizes[kMaxBlocks + 1]) {
  if (size > kMaxBytes) {
    out[0] = block;
    outSizes[0] = size;
    return 1;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  size_t given = 0;
  size_t oldest = 0;
  // Ends at the latest with the cache empty, since size alone fits kMaxBytes.
  while (count_ - oldest == kMaxBlocks || bytes_ + size > kMaxBytes) {
    out[given] = blocks_[oldest];
    outSizes[given++] = sizes_[oldest];
    bytes_ -= sizes_[oldest++];
  }
  for (size_t i = oldest; i < count_; ++i) {
    blocks_[i - oldest] = blocks_[i];
    sizes_[i - oldest] = sizes_[i];
  }
  count_ -= oldest;
  blocks_[count_] = block;
  sizes_[count_++] = size;
  bytes_ += size;
  return given;
}

size_t ArrayCache::TakeAll(void* out[kMaxBlocks], size_t outSizes[kMaxBlocks]) {
  std::lock_guard<std::mutex> lock(mutex_);
  const size_t n = count_;
  for (size_t i = 0; i < n; ++i) {
    out[i] = blocks_[i];
    outSizes[i] = sizes_[i];
  }
  count_ = 0;
  bytes_ = 0;
  return n;
}

}  // namespace vypak
