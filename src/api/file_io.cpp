/*
 * Turns the file layer's single reads and writes, which may move fewer bytes than asked, into
 * whole transfers. Reading loops and reports a count, leaving a short result for the caller to
 * judge, while a short write is an error at once. Package bytes are stored complemented, so the
 * copying and writing helpers flip them inside the caller's buffer.
 */
#include "api/file_io.h"

#include <algorithm>

#include "api/buffer.h"
#include "api/status.h"
#include "format/complement.h"

namespace vypak {
namespace {

// The largest piece handed to one read of the file layer.
constexpr uint64_t kMaxPiece = uint64_t{1} << 30;

}  // namespace

IoResult ReadFully(File& file, void* buffer, uint64_t size, uint64_t* got) {
  auto* p = static_cast<uint8_t*>(buffer);
  uint64_t done = 0;
  while (done < size) {
    uint32_t n = 0;
    // The cap keeps the cast to 32 bits lossless: 2.5 GiB is asked for as 1, 1 and 0.5 GiB when
    // each read is filled.
    const IoResult result =
        file.Read(p + done, static_cast<uint32_t>(std::min(size - done, kMaxPiece)), &n);
    if (result != IoResult::kOk) {
      *got = done;
      return result;
    }
    // The end of the file still returns kOk, so callers must compare `*got` with `size`.
    if (n == 0) break;
    done += n;
  }
  *got = done;
  return IoResult::kOk;
}

VyPakStatus WriteExactly(File& file, const void* buffer, uint32_t size) {
  uint32_t written = 0;
  const IoResult result = file.Write(buffer, size, &written);
  if (result != IoResult::kOk) return MapWriteFailure(result);
  if (written == size) return VYPAK_OK;
  return MapWriteFailure(written == 0 ? IoResult::kNoSpace : IoResult::kOther);
}

VyPakStatus WriteComplemented(File& file, void* buffer, uint32_t size) {
  ComplementBytes(buffer, size);
  const VyPakStatus status = WriteExactly(file, buffer, size);
  // Complementing twice restores the bytes.
  ComplementBytes(buffer, size);
  return status;
}

VyPakStatus CopyComplemented(File& from, File& to, uint32_t count, uint8_t* buffer,
                             VyPakStatus endedEarly) {
  uint32_t remaining = count;
  while (remaining > 0) {
    const uint32_t want = std::min(remaining, kCopyBufferSize);
    uint64_t got = 0;
    if (ReadFully(from, buffer, want, &got) != IoResult::kOk) return VYPAK_FILE_ERROR;
    // The short piece is not written, but earlier pieces already are in `to`.
    if (got < want) return endedEarly;
    ComplementBytes(buffer, want);
    const VyPakStatus status = WriteExactly(to, buffer, want);
    if (status != VYPAK_OK) return status;
    remaining -= want;
  }
  return VYPAK_OK;
}

VyPakStatus MakeDurable(File& file, const char* path) {
  if (const IoResult r = file.Flush(); r != IoResult::kOk) return MapWriteFailure(r);
  if (!file.Created()) return VYPAK_OK;
  const IoResult r = File::FlushFolderOf(path);
  return r == IoResult::kOk ? VYPAK_OK : MapWriteFailure(r);
}

bool SameFile(File& a, File& b) {
  FileIdentity ia, ib;
  // False can also mean that an identity could not be read.
  return a.Identity(&ia) == IoResult::kOk && b.Identity(&ib) == IoResult::kOk && ia == ib;
}

}  // namespace vypak
