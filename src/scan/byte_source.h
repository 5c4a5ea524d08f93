// Where a package's stored bytes come from: an open file or a block of
// memory.  The walk of a package (scan/package_scan.h) reads through it.
// One class for both, without virtual calls: the library stays free of
// types whose checks a C program's sanitizer runtime would lack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/file.h"

namespace vypak {

class ByteSource {
 public:
  // The source's size in bytes.
  IoResult Size(uint64_t* size);
  // Up to `size` stored bytes at `offset`; fewer only where the source ends.
  IoResult ReadAt(uint64_t offset, uint8_t* out, uint32_t size, uint32_t* got);
  // Forgets what was read from a file: it was written meanwhile.
  void Forget();

 protected:
  explicit ByteSource(File& file) : file_(&file) {}
  ByteSource(const uint8_t* stored, size_t size)
      : stored_(stored), sizeKnown_(true), size_(size) {}

 private:
  IoResult ReadHead();
  IoResult ReadFile(uint64_t offset, uint8_t* out, uint32_t size, uint32_t* got);

  File* file_ = nullptr;            // null for memory
  const uint8_t* stored_ = nullptr;  // the memory's bytes
  std::unique_ptr<uint8_t[]> head_;
  uint32_t headSize_ = 0;
  bool headRead_ = false;
  bool sizeKnown_ = false;
  uint64_t size_ = 0;
  bool positionKnown_ = false;
  uint64_t position_ = 0;
};

// An open file, whose position is at its start.  Its first read takes the
// file's head, up to kHeadSize bytes, in one call, with no seek: a small
// package is then read whole with it.  The size is asked once.  It keeps
// track of the position, so reads in file order make no seeks.  Throws
// std::bad_alloc (at the first read) when the head finds no memory.
class FileSource final : public ByteSource {
 public:
  static constexpr uint32_t kHeadSize = 64 * 1024;
  explicit FileSource(File& file) : ByteSource(file) {}
};

// A whole file already in memory, as stored.
class MemorySource final : public ByteSource {
 public:
  MemorySource(const uint8_t* stored, size_t size) : ByteSource(stored, size) {}
};

}  // namespace vypak
