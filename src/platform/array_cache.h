// A few large arrays kept after they are freed, for the next of about their
// size.  Memory fresh from the system is cleared and mapped one page fault
// at a time (4 KiB each where huge pages are not to be had), which costs an
// open of a large package more than reading and decoding it; an array
// handed back from here has no fault left to take.
#pragma once

#include <cstddef>
#include <mutex>

namespace vypak {

class ArrayCache {
 public:
  // At most kMaxBlocks arrays of kMaxBytes in all are kept.
  static constexpr size_t kMaxBlocks = 8;
  static constexpr size_t kMaxBytes = size_t{256} << 20;

  // How many bytes to ask the system for when `bytes` are wanted: rounded
  // up to an eighth of the power of two below, so that a table that grows a
  // little, or an array of a package of about the same size, fits in a block
  // kept before.  The pages beyond `bytes` are never touched.
  static size_t BlockSize(size_t bytes);

  // A kept block of BlockSize(`bytes`) bytes to at most twice that, removed
  // from the cache; null when none fits.  `*size` gets the block's size.
  void* Take(size_t bytes, size_t* size);

  // Keeps `block` of `size` bytes, giving up the oldest kept ones while the
  // limits would be passed; a block larger than kMaxBytes is not kept.
  // Returns how many blocks the caller must free now (written to `out` with
  // their sizes), `block` among them when it was not kept.
  size_t Keep(void* block, size_t size, void* out[kMaxBlocks + 1],
              size_t outSizes[kMaxBlocks + 1]);

  // Removes every kept block into `out`; returns how many.
  size_t TakeAll(void* out[kMaxBlocks], size_t outSizes[kMaxBlocks]);

 private:
  std::mutex mutex_;
  void* blocks_[kMaxBlocks] = {};  // oldest first
  size_t sizes_[kMaxBlocks] = {};
  size_t count_ = 0;
  size_t bytes_ = 0;
};

}  // namespace vypak
