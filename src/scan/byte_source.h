// Where a package's stored bytes come from: an open file or a block of
// memory.  The walk of a package (scan/package_scan.h) reads through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/file.h"

namespace vypak {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // The source's size in bytes.
  virtual IoResult Size(uint64_t* size) = 0;
  // Up to `size` stored bytes at `offset`; fewer only where the source ends.
  virtual IoResult ReadAt(uint64_t offset, uint8_t* out, uint32_t size, uint32_t* got) = 0;
};

// An open file, whose position is at its start.  Its first read takes the
// file's head, up to kHeadSize bytes, in one call, with no seek: a small
// package is then read whole with it.  The size is asked once.  It keeps track of the position, so
// reads in file order make no seeks.
class FileSource final : public ByteSource {
 public:
  static constexpr uint32_t kHeadSize = 64 * 1024;

  // Throws std::bad_alloc (at the first read) when the head finds no memory.
  explicit FileSource(File& file) : file_(file) {}

  IoResult Size(uint64_t* size) override;
  IoResult ReadAt(uint64_t offset, uint8_t* out, uint32_t size, uint32_t* got) override;

  // Forgets what was read: the file was written meanwhile.
  void Forget();

 private:
  IoResult ReadHead();

  File& file_;
  std::unique_ptr<uint8_t[]> head_;
  uint32_t headSize_ = 0;
  bool headRead_ = false;
  bool sizeKnown_ = false;
  uint64_t size_ = 0;
  bool positionKnown_ = false;
  uint64_t position_ = 0;
};

// A whole file already in memory, as stored.
class MemorySource final : public ByteSource {
 public:
  MemorySource(const uint8_t* stored, size_t size) : stored_(stored), size_(size) {}
  IoResult Size(uint64_t* size) override {
    *size = size_;
    return IoResult::kOk;
  }
  IoResult ReadAt(uint64_t offset, uint8_t* out, uint32_t size, uint32_t* got) override;

 private:
  const uint8_t* stored_;
  size_t size_;
};

}  // namespace vypak
