// Page-aligned scratch buffers for the file copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

namespace vypak {

// The copy buffer between a package and another file holds 32767 bytes.
inline constexpr uint32_t kCopyBufferSize = 0x7FFF;

class ScratchBuffer {
 public:
  // Throws std::bad_alloc.
  explicit ScratchBuffer(size_t size)
      : data_(static_cast<uint8_t*>(::operator new(size, kAlignment))), size_(size) {}
  ~ScratchBuffer() { ::operator delete(data_, kAlignment); }
  ScratchBuffer(const ScratchBuffer&) = delete;
  ScratchBuffer& operator=(const ScratchBuffer&) = delete;

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  // Page alignment keeps memcpy and the kernel's copies on their fast paths.
  static constexpr std::align_val_t kAlignment{4096};
  uint8_t* data_;
  size_t size_;
};

}  // namespace vypak
