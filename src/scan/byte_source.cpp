#include "scan/byte_source.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "scan/file_helpers.h"

namespace vypak {

IoResult FileSource::ReadHead() {
  headRead_ = true;
  head_.reset(new (std::nothrow) uint8_t[kHeadSize]);
  if (!head_) return IoResult::kOk;  // read piece by piece instead
  if (const IoResult r = file_.Seek(0, SeekOrigin::kBegin); r != IoResult::kOk) return r;
  uint32_t got = 0;
  if (const IoResult r = file_.Read(head_.get(), kHeadSize, &got); r != IoResult::kOk) {
    head_.reset();
    positionKnown_ = false;
    return r;
  }
  headSize_ = got;
  positionKnown_ = true;
  position_ = got;
  // A file read short ends there: the file layer's reads stop early only at
  // the end of a file.
  if (got < kHeadSize) {
    sizeKnown_ = true;
    size_ = got;
  }
  return IoResult::kOk;
}

IoResult FileSource::Size(uint64_t* size) {
  if (!headRead_) {
    if (const IoResult r = ReadHead(); r != IoResult::kOk) return r;
  }
  if (!sizeKnown_) {
    if (const IoResult r = file_.Size(&size_); r != IoResult::kOk) return r;
    sizeKnown_ = true;
  }
  *size = size_;
  return IoResult::kOk;
}

IoResult FileSource::ReadAt(uint64_t offset, uint8_t* out, uint32_t size, uint32_t* got) {
  *got = 0;
  if (!headRead_) {
    if (const IoResult r = ReadHead(); r != IoResult::kOk) return r;
  }
  if (head_ && offset < headSize_) {
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(size, headSize_ - offset));
    std::memcpy(out, head_.get() + offset, n);
    *got = n;
    // What the head holds is all there is when the file ended within it.
    if (n == size || sizeKnown_) return IoResult::kOk;
    offset += n;
    out += n;
    size -= n;
  } else if (head_ && sizeKnown_ && size_ == headSize_) {
    return IoResult::kOk;  // past the end of a file read whole
  }
  if (!positionKnown_ || position_ != offset) {
    positionKnown_ = false;
    if (const IoResult r = file_.Seek(static_cast<int64_t>(offset), SeekOrigin::kBegin);
        r != IoResult::kOk) {
      return r;
    }
  }
  uint64_t n = 0;
  const IoResult r = ReadUpTo(file_, out, size, &n);
  *got += static_cast<uint32_t>(n);
  positionKnown_ = r == IoResult::kOk;
  position_ = offset + n;
  return r;
}

void FileSource::Forget() {
  head_.reset();
  headSize_ = 0;
  headRead_ = true;  // no second head: what follows reads the file itself
  sizeKnown_ = false;
  positionKnown_ = false;
}

IoResult MemorySource::ReadAt(uint64_t offset, uint8_t* out, uint32_t size, uint32_t* got) {
  *got = 0;
  if (offset >= size_) return IoResult::kOk;
  const auto n = static_cast<uint32_t>(std::min<uint64_t>(size, size_ - offset));
  std::memcpy(out, stored_ + offset, n);
  *got = n;
  return IoResult::kOk;
}

}  // namespace vypak
