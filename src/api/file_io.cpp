/*
 * Turns file layer results into the status codes the exports return. Complemented bytes are
 * changed in place in the caller's buffer and leave through WriteExactly, so a failed write maps
 * alike on both paths.
 */
#include "api/file_io.h"

#include <algorithm>

#include "api/buffer.h"
#include "api/status.h"
#include "format/complement.h"
#include "scan/file_helpers.h"

namespace vypak {

VyPakStatus WriteExactly(File& file, const void* buffer, uint32_t size) {
  const IoResult r = WriteAll(file, buffer, size);
  return r == IoResult::kOk ? VYPAK_OK : MapWriteFailure(r);
}

VyPakStatus WriteComplemented(File& file, void* buffer, uint32_t size) {
  ComplementBytes(buffer, size);
  const VyPakStatus status = WriteExactly(file, buffer, size);
  // A second pass undoes the first, so the status is held until the caller's bytes are restored,
  // even after a failed write.
  ComplementBytes(buffer, size);
  return status;
}

VyPakStatus CopyComplemented(File& from, File& to, uint32_t count, uint8_t* buffer,
                             VyPakStatus endedEarly) {
  uint32_t remaining = count;
  while (remaining > 0) {
    // For a count of 70000 the passes move 32767, 32767 and 4466 bytes.
    const uint32_t want = std::min(remaining, kCopyBufferSize);
    uint64_t got = 0;
    if (ReadUpTo(from, buffer, want, &got) != IoResult::kOk) return VYPAK_FILE_ERROR;
    // The short piece is dropped, but earlier pieces stay written in `to`.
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
  // False also covers a file that could not be identified.
  return a.Identity(&ia) == IoResult::kOk && b.Identity(&ib) == IoResult::kOk && ia == ib;
}

}  // namespace vypak
