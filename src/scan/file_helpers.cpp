#include "scan/file_helpers.h"

#include <algorithm>

namespace vypak {
namespace {

// The largest piece handed to one call of the file layer.
constexpr uint64_t kMaxPiece = uint64_t{1} << 30;

IoResult SeekTo(File& file, uint64_t offset) {
  return file.Seek(static_cast<int64_t>(offset), SeekOrigin::kBegin);
}

}  // namespace

IoResult ReadUpTo(File& file, void* buffer, uint64_t size, uint64_t* got) {
  auto* p = static_cast<uint8_t*>(buffer);
  uint64_t done = 0;
  IoResult result = IoResult::kOk;
  while (done < size) {
    uint32_t n = 0;
    result = file.Read(p + done, static_cast<uint32_t>(std::min(size - done, kMaxPiece)), &n);
    if (result != IoResult::kOk || n == 0) break;
    done += n;
  }
  *got = done;
  return result;
}

IoResult WriteAll(File& file, const void* buffer, uint64_t size) {
  const auto* p = static_cast<const uint8_t*>(buffer);
  uint64_t done = 0;
  while (done < size) {
    uint32_t n = 0;
    const auto want = static_cast<uint32_t>(std::min(size - done, kMaxPiece));
    if (const IoResult r = file.Write(p + done, want, &n); r != IoResult::kOk) return r;
    // The file layer carries on after a partial write itself: a write that
    // still stops early stopped for good.
    if (n < want) return done + n == 0 ? IoResult::kNoSpace : IoResult::kOther;
    done += n;
  }
  return IoResult::kOk;
}

IoResult ReadUpToAt(File& file, uint64_t offset, void* buffer, uint64_t size, uint64_t* got) {
  *got = 0;
  if (const IoResult r = SeekTo(file, offset); r != IoResult::kOk) return r;
  return ReadUpTo(file, buffer, size, got);
}

IoResult WriteAllAt(File& file, uint64_t offset, const void* buffer, uint64_t size) {
  if (const IoResult r = SeekTo(file, offset); r != IoResult::kOk) return r;
  return WriteAll(file, buffer, size);
}

}  // namespace vypak
