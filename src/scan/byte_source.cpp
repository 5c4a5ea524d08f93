/*
 * Serves reads at absolute offsets from bytes in memory or from a file. The first file read fills
 * a head buffer; later ones take what they can from it and the rest from the file, seeking only
 * when the tracked position differs. Forget drops the cached file state, so later reads ask the
 * file again.
 */
#include "scan/byte_source.h"

#include <algorithm>
#include <cstring>

#include "scan/file_helpers.h"

namespace vypak {

IoResult ByteSource::Size(uint64_t* size) {
  if (!sizeKnown_) {
    if (const IoResult r = file_->Size(&size_); r != IoResult::kOk) return r;
    sizeKnown_ = true;
  }
  *size = size_;
  return IoResult::kOk;
}

IoResult ByteSource::ReadAt(uint64_t offset, uint8_t* out, uint32_t size, uint32_t* got) {
  if (file_ != nullptr) return ReadFile(offset, out, size, got);
  const auto n =
      static_cast<uint32_t>(std::min<uint64_t>(size, size_ - std::min<uint64_t>(offset, size_)));
  std::copy_n(stored_ + offset, n, out);
  *got = n;
  return IoResult::kOk;
}

IoResult ByteSource::ReadHead() {
  // Set before anything can fail, so a failed head is not tried again and later reads go straight
  // to the file.
  headRead_ = true;
  uint64_t size = 0;
  if (const IoResult r = Size(&size); r != IoResult::kOk) return r;  // GCOVR_EXCL_BR_LINE: a walk asks the size before it reads, so this asks no more
  const auto want = static_cast<uint32_t>(std::min<uint64_t>(size, FileSource::kHeadSize));
  head_ = std::make_unique<uint8_t[]>(want);  // throws std::bad_alloc
  uint32_t got = 0;
  // No seek comes first, so the file must still stand at its start.
  if (const IoResult r = file_->Read(head_.get(), want, &got); r != IoResult::kOk) {
    head_.reset();
    return r;
  }
  headSize_ = got;
  positionKnown_ = true;
  position_ = got;
  return IoResult::kOk;
}

IoResult ByteSource::ReadFile(uint64_t offset, uint8_t* out, uint32_t size, uint32_t* got) {
  *got = 0;
  if (!headRead_) {
    if (const IoResult r = ReadHead(); r != IoResult::kOk) return r;
  }
  if (head_ && offset < headSize_) {
    // With a head of 100 bytes, 50 wanted at 80 take 20 here and 30 from the file at 100.
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(size, headSize_ - offset));
    std::memcpy(out, head_.get() + offset, n);
    *got = n;
    if (n == size) return IoResult::kOk;
    offset += n;
    out += n;
    size -= n;
  }
  if (!positionKnown_ || position_ != offset) {
    // Stays unknown until a read succeeds, so after a failed seek the next file read seeks again.
    positionKnown_ = false;
    if (const IoResult r = file_->Seek(static_cast<int64_t>(offset), SeekOrigin::kBegin);
        r != IoResult::kOk) {
      return r;
    }
  }
  uint64_t n = 0;
  const IoResult r = ReadUpTo(*file_, out, size, &n);
  *got += static_cast<uint32_t>(n);
  positionKnown_ = r == IoResult::kOk;
  position_ = offset + n;
  return r;
}

void ByteSource::Forget() {
  head_.reset();
  headSize_ = 0;
  headRead_ = true;  // no second head: what follows reads the file itself
  sizeKnown_ = stored_ != nullptr;
  positionKnown_ = false;
}

}  // namespace vypak
